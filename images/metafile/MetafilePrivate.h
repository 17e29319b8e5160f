#pragma once

// The metafile renderers' inner rules, shared by the files of this folder and
// open to its test; nothing else includes this header.

#include "images/Metafile.h"
#include "platform/ImageLimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QPaintDevice>
#include <QString>
#include <QtEndian>

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace vemra::metafile {

constexpr int kDpi = 96;
// Beyond this QPainter's raster engine and the 16-bit WMF extents give up.
constexpr qint64 kMaxSide = 32767;
// A WMF without placeable header has no physical size; see Metafile.h.
constexpr double kMaxGuessedSide = 4096;

inline void fail(QString* error, const QString& message) {
    if (error)
        *error = message;
}

// Appends `v` in the byte order of the files.
template <typename T> void appendLittleEndian(QByteArray& out, T v) {
    const qsizetype at = out.size();
    out.resize(at + qsizetype(sizeof(T)));
    qToLittleEndian<T>(v, out.data() + at);
}

// Windows' MulDiv: a * b / c rounded half away from zero.
std::optional<qint64> mulDiv(qint64 a, qint64 b, qint64 c);
// Whether a picture of w x h pixels may be drawn; says why not in `error`.
bool sizeAcceptable(qint64 w, qint64 h, QString* error);
// The size a picture of w x h is drawn at; see renderWmf.
QSize drawingSize(int w, int h, const MetafileDrawSize& drawSize);
// The bitmap a metafile is drawn onto; null when memory runs out.
QImage whiteCanvas(int w, int h);
// Text needs fonts, and fonts need a QGuiApplication.
bool haveGuiApplication();

// ---------------------------------------------------------------------------
// Outlines far outside the picture (both formats draw through this).

class FarFillEngine;

// A paint device of `like`'s size and resolution that draws onto `target`,
// or, without one, only measures. Qt's rasteriser works through every row an
// edge spans, so an outline reaching far out kept a tiny file drawing for
// many seconds, and moving its far corners in bends its edges where they
// cross the picture. So each outline that reaches beyond the picture's own
// size from it is cut to the picture and a margin before it is drawn (fills
// and solid or dashed strokes alike, in a painter whose transform only
// scales and moves; what shows is unchanged); the rest, text and pictures
// are drawn as they stand. Drawing stops at `deadline`.
class FarFillDevice final : public QPaintDevice {
public:
    FarFillDevice(const QImage& like, QImage* target,
                  DecodeDeadline deadline = DecodeDeadline::never());
    ~FarFillDevice() override;
    QPaintEngine* paintEngine() const override;
    // Some outline reached beyond the picture's own size from it.
    bool reachesBeyond() const;
    // The pixels the drawing covers, counted once for each thing drawn.
    double work() const;
    // Drawing stopped at the deadline: what it drew is not the picture.
    bool expired() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    const QImage& m_like;
    std::unique_ptr<FarFillEngine> m_engine;
};

// ---------------------------------------------------------------------------
// Embedded device-independent bitmaps (both formats store them alike).

// The picture of a packed DIB (header, colours, bits) as RGB32, or a null
// image. `pixelBudget` is what all the bitmaps of one metafile may still
// decode to; each bitmap read takes its pixels off it.
QImage decodeDib(QByteArrayView dib, qint64& pixelBudget);

// ---------------------------------------------------------------------------
// WMF: records are checked and rewritten before libwmf sees them.

namespace wmfrec {
enum : quint16 {
    Eof = 0x0000,
    SaveDc = 0x001E,
    RealizePalette = 0x0035,
    SetPalEntries = 0x0037,
    CreatePalette = 0x00F7,
    SetBkMode = 0x0102,
    SetMapMode = 0x0103,
    SetRop2 = 0x0104,
    SetRelAbs = 0x0105,
    SetPolyFillMode = 0x0106,
    SetStretchBltMode = 0x0107,
    SetTextCharExtra = 0x0108,
    RestoreDc = 0x0127,
    InvertRegion = 0x012A,
    PaintRegion = 0x012B,
    SelectClipRegion = 0x012C,
    SelectObject = 0x012D,
    SetTextAlign = 0x012E,
    ResizePalette = 0x0139,
    DibCreatePatternBrush = 0x0142,
    SetLayout = 0x0149,
    DeleteObject = 0x01F0,
    CreatePatternBrush = 0x01F9,
    SetBkColor = 0x0201,
    SetTextColor = 0x0209,
    SetTextJustification = 0x020A,
    SetWindowOrg = 0x020B,
    SetWindowExt = 0x020C,
    SetViewportOrg = 0x020D,
    SetViewportExt = 0x020E,
    OffsetWindowOrg = 0x020F,
    OffsetViewportOrg = 0x0211,
    LineTo = 0x0213,
    MoveTo = 0x0214,
    OffsetClipRgn = 0x0220,
    FillRegion = 0x0228,
    SetMapperFlags = 0x0231,
    SelectPalette = 0x0234,
    CreatePenIndirect = 0x02FA,
    CreateFontIndirect = 0x02FB,
    CreateBrushIndirect = 0x02FC,
    CreateBitmapIndirect = 0x02FD,
    Polygon = 0x0324,
    Polyline = 0x0325,
    ScaleWindowExt = 0x0410,
    ScaleViewportExt = 0x0412,
    ExcludeClipRect = 0x0415,
    IntersectClipRect = 0x0416,
    Ellipse = 0x0418,
    FloodFill = 0x0419,
    FrameRegion = 0x0429,
    AnimatePalette = 0x0436,
    Rectangle = 0x041B,
    SetPixel = 0x041F,
    TextOut = 0x0521,
    PolyPolygon = 0x0538,
    ExtFloodFill = 0x0548,
    RoundRect = 0x061C,
    PatBlt = 0x061D,
    Escape = 0x0626,
    CreateBitmap = 0x06FE,
    CreateRegion = 0x06FF,
    Arc = 0x0817,
    Pie = 0x081A,
    Chord = 0x0830,
    BitBlt = 0x0922,
    DibBitBlt = 0x0940,
    ExtTextOut = 0x0A32,
    StretchBlt = 0x0B23,
    DibStretchBlt = 0x0B41,
    SetDibToDev = 0x0D33,
    StretchDib = 0x0F43,
};
} // namespace wmfrec

// What a WMF turns into before libwmf plays it.
struct WmfPlan {
    QByteArray stream; // the rewritten file
    int width = 0;     // output size; 0 when it comes from libwmf's scan
    int height = 0;
    bool truncated = false;
};

struct WmfWindow {
    qint32 orgX = 0, orgY = 0, extX = 0, extY = 0;
};

// Follows the file's objects and device context states the way libwmf keeps
// them, and rewrites the records so that libwmf never meets a record it
// would reject (which would end the whole picture) or an object slot it would
// misread. Object slots 0-2 hold a default pen, brush and font created up
// front, so the file's own slots are shifted by three.
class WmfRewriter {
public:
    enum Kind : quint8 { Free, Pen, Brush, Font, Region, Other };
    static constexpr int kReserved = 3;
    static constexpr int kMaxSlots = 65535 - kReserved;
    static constexpr int kMaxSavedDcs = 256;
    // Region work in libwmf grows with the square of these.
    static constexpr quint32 kMaxRegionPairs = 4096;
    static constexpr int kMaxClipOps = 1024;

    struct Dc {
        int pen = 0, brush = 1, font = 2; // libwmf slot numbers
        qint32 winX = 1024, winY = 1024;
    };

    explicit WmfRewriter(QByteArray& out)
        : m_out(out) {}

    // Appends a record as libwmf gets it.
    void record(quint16 function, const quint16* params, qsizetype count);
    void record(quint16 function, std::initializer_list<quint16> params) {
        record(function, params.begin(), qsizetype(params.size()));
    }

    // The frame (mapping mode, window and viewport; none when `window` is
    // empty) and the default objects, before the file's first record.
    void prologue(const std::optional<WmfWindow>& window, int viewW, int viewH);

    // One record from the file: `count` 16-bit parameters at `params`, in
    // the file's byte order. Returns false when it was left out.
    bool fileRecord(quint16 function, const uchar* params, quint32 count);

    quint32 maxRecord() const { return m_maxRecord; }
    int slotCount() const { return int(m_slots.size()); }

private:
    std::optional<int> slot(quint16 index) const;
    bool isKind(quint16 index, Kind kind) const;
    bool create(Kind kind, quint16 function, const uchar* p, quint32 n);
    bool select(quint16 index);
    bool remove(quint16 index);
    bool shifted(quint16 function, const uchar* p, quint32 n, quint32 objects);
    static std::optional<quint32> regionPairs(const uchar* p, quint32 n);

    QByteArray& m_out;
    std::vector<Kind> m_slots;
    std::vector<Dc> m_saved;
    Dc m_dc;
    quint32 m_maxRecord = 3;
    quint32 m_records = 0;
    quint32 m_regionPairs = 0;
    int m_clipOps = 0;
};

// Checks the headers, walks the records and builds the stream libwmf plays.
std::optional<WmfPlan> planWmf(QByteArrayView data, QString* error);

// Plays a planned WMF through libwmf onto a new picture.
bool playWmf(const WmfPlan& plan, QImage& out, QString* error, const MetafileDrawSize& drawSize,
             QSize* ownSize);

// ---------------------------------------------------------------------------
// EMF: records are checked against their structures, those libemf2svg
// handles badly are left out, and the rest goes through it to SVG.

namespace emfrec {
enum : quint32 {
    Header = 1,
    PolyBezier = 2,
    Polygon = 3,
    Polyline = 4,
    PolyBezierTo = 5,
    PolylineTo = 6,
    PolyPolyline = 7,
    PolyPolygon = 8,
    SetWindowExtEx = 9,
    SetWindowOrgEx = 10,
    SetViewportExtEx = 11,
    SetViewportOrgEx = 12,
    SetBrushOrgEx = 13,
    Eof = 14,
    SetPixelV = 15,
    SetMapperFlags = 16,
    SetMapMode = 17,
    SetBkMode = 18,
    SetPolyFillMode = 19,
    SetRop2 = 20,
    SetStretchBltMode = 21,
    SetTextAlign = 22,
    SetTextColor = 24,
    SetBkColor = 25,
    OffsetClipRgn = 26,
    MoveToEx = 27,
    SetMetaRgn = 28,
    ExcludeClipRect = 29,
    IntersectClipRect = 30,
    ScaleViewportExtEx = 31,
    ScaleWindowExtEx = 32,
    SaveDc = 33,
    RestoreDc = 34,
    SetWorldTransform = 35,
    ModifyWorldTransform = 36,
    SelectObject = 37,
    CreatePen = 38,
    CreateBrushIndirect = 39,
    DeleteObject = 40,
    AngleArc = 41,
    Ellipse = 42,
    Rectangle = 43,
    RoundRect = 44,
    Arc = 45,
    Chord = 46,
    Pie = 47,
    LineTo = 54,
    ArcTo = 55,
    SetArcDirection = 57,
    SetMiterLimit = 58,
    BeginPath = 59,
    EndPath = 60,
    CloseFigure = 61,
    FillPath = 62,
    StrokeAndFillPath = 63,
    StrokePath = 64,
    FlattenPath = 65,
    WidenPath = 66,
    SelectClipPath = 67,
    AbortPath = 68,
    FillRgn = 71,
    FrameRgn = 72,
    InvertRgn = 73,
    PaintRgn = 74,
    ExtSelectClipRgn = 75,
    BitBlt = 76,
    StretchBlt = 77,
    SetDiBitsToDevice = 80,
    StretchDiBits = 81,
    ExtCreateFontIndirectW = 82,
    ExtTextOutA = 83,
    ExtTextOutW = 84,
    PolyBezier16 = 85,
    Polygon16 = 86,
    Polyline16 = 87,
    PolyBezierTo16 = 88,
    PolylineTo16 = 89,
    PolyPolyline16 = 90,
    PolyPolygon16 = 91,
    CreateMonoBrush = 93,
    CreateDibPatternBrushPt = 94,
    ExtCreatePen = 95,
    SetIcmMode = 98,
    SetLayout = 115,
};
} // namespace emfrec

struct EmfPlan {
    QByteArray stream;
    int width = 0;
    int height = 0;
    quint32 records = 0;
};

// A packed DIB inside a record of `size` bytes at `r`: offsets and sizes from
// the record start. Only pictures whose pixel data size can be checked pass.
bool emfBitmapValid(const uchar* r, quint32 size, quint32 offBmi, quint32 cbBmi, quint32 offBits,
                    quint32 cbBits, bool allowEmpty);
// Region data of `cbRgnData` bytes at offset `at` of a record of `size` bytes.
bool emfRegionValid(const uchar* r, quint32 size, quint32 at, quint32 cbRgnData);
// Whether record `r` of `size` bytes holds everything its type promises and
// is one libemf2svg draws safely. `handles` is the object table size from
// the header.
bool emfRecordValid(quint32 type, const uchar* r, quint32 size, quint32 handles);

// Checks the header and keeps the valid records, behind a plain header.
std::optional<EmfPlan> planEmf(QByteArrayView data, QString* error);

// Converts a planned EMF to SVG and draws it onto a new picture.
bool playEmf(const EmfPlan& plan, QImage& out, QString* error, const MetafileDrawSize& drawSize,
             QSize* ownSize);

} // namespace vemra::metafile
