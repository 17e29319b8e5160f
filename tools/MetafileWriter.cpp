/*
 * Writes small vector pictures in the two Windows metafile formats, record by record. For WMF,
 * WmfBuilder gathers records first, because the header needs their total and largest size, and
 * build() then writes everything at once. For EMF, EmfBuilder writes straight into its buffer:
 * begin() and finish() enclose each record, emfHeader must come first, and emfEnd must come last
 * to fill in the totals the header left open. Object numbers are chosen by the callers, so the
 * order in which pens, brushes and fonts are created decides what a later select refers to.
 */
#include "tools/MetafileWriter.h"

#include <QList>
#include <QRect>

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Little-endian byte sink.
class Bytes {
public:
    void u8(unsigned v) { m_data.append(char(v & 0xff)); }
    void u16(unsigned v) {
        u8(v);
        u8(v >> 8);
    }
    void s16(int v) { u16(unsigned(v) & 0xffff); }
    void u32(quint32 v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void s32(qint32 v) { u32(quint32(v)); }
    void bytes(const QByteArray& b) { m_data.append(b); }
    qsizetype size() const { return m_data.size(); }
    // Overwrites four bytes that must have been written before; it cannot extend the buffer.
    void patch32(qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            m_data[at + i] = char((v >> (8 * i)) & 0xff);
    }
    const QByteArray& data() const { return m_data; }

private:
    QByteArray m_data;
};

// Rounds to the nearest unit, so a fraction of the scene lands on the same whole coordinate
// wherever it is used at one size.
int scaled(int total, double fraction) {
    return int(std::lround(total * fraction));
}

// --- WMF -------------------------------------------------------------------

// One WMF record: its function and 16-bit parameters, in file order.
struct WmfRecord {
    quint16 function;
    QList<quint16> params;
};

quint16 lo(quint32 v) {
    return quint16(v & 0xffff);
}
quint16 hi(quint32 v) {
    return quint16(v >> 16);
}

// COLORREF: 0x00BBGGRR, stored as two words.
quint32 colorRef(unsigned rgb) {
    const unsigned r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return r | (g << 8) | (b << 16);
}

// Collects records in drawing order and counts the objects created. A player puts a new object
// into the lowest free slot, so as long as nothing is deleted before the last creation, objects
// are numbered 0, 1, 2 in the order of the pen(), brush() and font() calls.
class WmfBuilder {
public:
    void add(quint16 function, QList<quint16> params) {
        m_records.append({function, std::move(params)});
    }
    // Parameters given as signed logical coordinates.
    void addCoords(quint16 function, std::initializer_list<int> values) {
        QList<quint16> p;
        for (int v : values)
            p.append(quint16(v & 0xffff));
        add(function, p);
    }
    void pen(int style, int width, unsigned rgb) {
        const quint32 c = colorRef(rgb);
        add(0x02FA, {quint16(style), quint16(width), 0, lo(c), hi(c)});
        ++m_objects;
    }
    void brush(int style, unsigned rgb, int hatch) {
        const quint32 c = colorRef(rgb);
        add(0x02FC, {quint16(style), lo(c), hi(c), quint16(hatch)});
        ++m_objects;
    }
    void font(int height, const char* face) {
        // A negative height asks for the height of the characters rather than of the cell. These
        // nine words are the fixed part of the font record, with weight 400 as the regular one;
        // the face name follows.
        QList<quint16> p = {quint16(-height & 0xffff), 0, 0, 0, 400, 0, 0, 0, 0};
        QByteArray name(face);
        name.append('\0');
        // Records consist of whole words, so an odd length gets a second NUL. "Arial" with its NUL
        // is 6 bytes and needs none.
        if (name.size() % 2)
            name.append('\0');
        for (qsizetype i = 0; i < name.size(); i += 2)
            p.append(quint16(quint8(name[i]) | (quint8(name[i + 1]) << 8)));
        add(0x02FB, p);
        ++m_objects;
    }
    void text(int x, int y, const char* s) {
        QByteArray str(s);
        // The count is taken before the padding below, so a padding byte is not drawn as a
        // character.
        QList<quint16> p = {quint16(str.size())};
        if (str.size() % 2)
            str.append('\0');
        for (qsizetype i = 0; i < str.size(); i += 2)
            p.append(quint16(quint8(str[i]) | (quint8(str[i + 1]) << 8)));
        p.append(quint16(y));
        p.append(quint16(x));
        add(0x0521, p);
    }

    QByteArray build(int left, int top, int right, int bottom, int inch) const {
        Bytes out;
        // Placeable header and its checksum over the first ten words.
        const quint16 words[10] = {
            0xCDD7,        0x9AC6, 0, quint16(left), quint16(top), quint16(right), quint16(bottom),
            quint16(inch), 0,      0};
        quint16 checksum = 0;
        for (quint16 w : words) {
            out.u16(w);
            // The checksum is the XOR of the ten words before it, so any change to the header
            // fields above has to pass through this loop.
            checksum ^= w;
        }
        out.u16(checksum);

        // Sizes are in 16-bit words. The count starts with the 9-word standard header and leaves
        // out the placeable one; the largest record starts at 3, the size of the end record.
        quint32 totalWords = 9, maxRecord = 3;
        for (const WmfRecord& r : m_records) {
            // Two words of size and one of function come before the parameters, so a record with 2
            // parameters is 5 words.
            const quint32 words32 = 3 + quint32(r.params.size());
            totalWords += words32;
            maxRecord = std::max(maxRecord, words32);
        }
        totalWords += 3; // the end record
        out.u16(1);      // mtType: on disk
        out.u16(9);      // mtHeaderSize
        out.u16(0x0300); // mtVersion
        out.u32(totalWords);
        // This is the number of object slots a player must provide. It counts creations and is not
        // lowered by deletions.
        out.u16(quint16(m_objects));
        out.u32(maxRecord);
        out.u16(0);
        for (const WmfRecord& r : m_records) {
            out.u32(3 + quint32(r.params.size()));
            out.u16(r.function);
            for (quint16 p : r.params)
                out.u16(p);
        }
        out.u32(3);
        out.u16(0);
        return out.data();
    }

private:
    QList<WmfRecord> m_records;
    int m_objects = 0;
};

// --- EMF -------------------------------------------------------------------

class EmfBuilder {
public:
    // Starts a record of `type`; finish() writes its size.
    void begin(quint32 type) {
        m_start = m_out.size();
        m_out.u32(type);
        m_out.u32(0);
    }
    void finish() {
        // The size counts the whole record, including its 8 bytes of type and size. It has to be a
        // multiple of 4, which the callers keep by writing 16-bit values in pairs.
        m_out.patch32(m_start + 4, quint32(m_out.size() - m_start));
        ++m_records;
    }
    Bytes& out() { return m_out; }
    int records() const { return m_records; }

private:
    Bytes m_out;
    qsizetype m_start = 0;
    int m_records = 0;
};

// EMR_HEADER of a w x h picture with the reference device of a 96-dpi
// screen: 1920 x 1080 pixels on 508 x 286 millimetres. Gives where nBytes and
// nRecords are to be patched.
std::pair<qsizetype, qsizetype> emfHeader(EmfBuilder& b, int w, int h, quint16 handles) {
    // The reference stays valid for the builder's lifetime, so fields can be written through it
    // between begin() and finish().
    Bytes& o = b.out();
    b.begin(1);
    o.s32(0); // rclBounds, inclusive, in device pixels
    o.s32(0);
    // The bounds include their last pixel while the frame is a plain length: a width of 96 gives a
    // right edge of 95 and a frame of 2540, which is one inch.
    o.s32(w - 1);
    o.s32(h - 1);
    o.s32(0); // rclFrame in 0.01 mm
    o.s32(0);
    o.s32(qint32(std::lround(w * 2540.0 / 96.0)));
    o.s32(qint32(std::lround(h * 2540.0 / 96.0)));
    o.u32(0x464D4520); // " EMF"
    o.u32(0x00010000); // nVersion
    const qsizetype nBytesAt = o.size();
    o.u32(0); // nBytes, patched below
    const qsizetype nRecordsAt = o.size();
    o.u32(0);       // nRecords
    // Callers pass the number of objects they create plus one for the reserved index.
    o.u16(handles); // nHandles: index 0 is reserved
    o.u16(0);       // sReserved
    o.u32(0);       // nDescription
    o.u32(0);       // offDescription
    o.u32(0);       // nPalEntries
    o.s32(1920);    // szlDevice
    o.s32(1080);
    o.s32(508); // szlMillimeters
    o.s32(286);
    o.u32(0);      // cbPixelFormat
    o.u32(0);      // offPixelFormat
    o.u32(0);      // bOpenGL
    o.s32(508000); // szlMicrometers
    o.s32(286000);
    b.finish();
    return {nBytesAt, nRecordsAt};
}

void emfEnd(EmfBuilder& b, std::pair<qsizetype, qsizetype> patches) {
    Bytes& o = b.out();
    b.begin(14); // EMR_EOF
    o.u32(0);    // nPalEntries
    o.u32(16);   // offPalEntries
    o.u32(20);   // nSizeLast
    b.finish();
    // Patched only after finish(), so that both totals include the end record. The record count
    // includes the header as well.
    o.patch32(patches.first, quint32(o.size()));
    o.patch32(patches.second, quint32(b.records()));
}

} // namespace

QByteArray makeSampleWmf(int widthPx, int heightPx) {
    using namespace sampleScene;
    // At 1440 units an inch, the value given to build() below, one pixel of a 96-dpi screen is 15
    // units. Coordinates are signed 16-bit numbers, so up to 2184 pixels a side (32760 units) fit.
    const int w = widthPx * 15, h = heightPx * 15; // twips
    WmfBuilder b;
    b.addCoords(0x020B, {0, 0}); // SETWINDOWORG (y, x)
    b.addCoords(0x020C, {h, w}); // SETWINDOWEXT (y, x)
    b.add(0x0102, {1});          // SETBKMODE: transparent
    b.pen(0, 15, 0x000000);      // object 0: black pen, one pixel wide
    b.add(0x012D, {0});          // SELECTOBJECT pen
    b.brush(0, rectColor, 0);    // object 1
    b.add(0x012D, {1});
    b.addCoords(0x041B, {scaled(h, rect[3]), scaled(w, rect[2]), scaled(h, rect[1]),
                         scaled(w, rect[0])}); // RECTANGLE (bottom, right, top, left)
    b.brush(0, ellipseColor, 0);               // object 2
    b.add(0x012D, {2});
    b.addCoords(0x0418, {scaled(h, ellipse[3]), scaled(w, ellipse[2]), scaled(h, ellipse[1]),
                         scaled(w, ellipse[0])}); // ELLIPSE
    b.brush(0, polygonColor, 0);                  // object 3
    b.add(0x012D, {3});
    // Unlike the box records above, the points here come in natural order: first the count, then x
    // and y of each.
    b.addCoords(0x0324, {3, scaled(w, triangle[0][0]), scaled(h, triangle[0][1]),
                         scaled(w, triangle[1][0]), scaled(h, triangle[1][1]),
                         scaled(w, triangle[2][0]), scaled(h, triangle[2][1])}); // POLYGON
    b.addCoords(0x0214, {scaled(h, line[2]), scaled(w, line[0])});               // MOVETO (y, x)
    b.addCoords(0x0213, {scaled(h, line[2]), scaled(w, line[1])});               // LINETO
    b.font(scaled(h, text[2]), "Arial");                                         // object 4
    b.add(0x012D, {4});
    const quint32 c = colorRef(textColor);
    b.add(0x0209, {lo(c), hi(c)}); // SETTEXTCOLOR
    b.add(0x012E, {0});            // SETTEXTALIGN: left, top
    b.text(scaled(w, text[0]), scaled(h, text[1]), textString);
    // Deletion waits until everything is drawn, because a slot freed earlier would be reused and
    // shift the numbers selected above.
    for (quint16 i = 0; i < 5; ++i)
        b.add(0x01F0, {i}); // DELETEOBJECT
    return b.build(0, 0, w, h, 1440);
}

QByteArray makeSampleEmf(int widthPx, int heightPx) {
    using namespace sampleScene;
    const int w = widthPx, h = heightPx;
    EmfBuilder b;
    Bytes& o = b.out();

    // Object indices start at 1 here, not at 0 as in WMF: the pen is 1 and the three brushes are 2
    // to 4. No text is written, so there is no font.
    const auto patches = emfHeader(b, w, h, 5); // four objects

    auto rectRecord = [&](quint32 type, const double r[4]) {
        b.begin(type);
        o.s32(scaled(w, r[0]));
        o.s32(scaled(h, r[1]));
        o.s32(scaled(w, r[2]));
        o.s32(scaled(h, r[3]));
        b.finish();
    };
    auto brush = [&](quint32 index, unsigned rgb) {
        b.begin(39); // EMR_CREATEBRUSHINDIRECT
        o.u32(index);
        o.u32(0); // BS_SOLID
        o.u32(colorRef(rgb));
        o.u32(0); // hatch
        b.finish();
    };
    auto select = [&](quint32 index) {
        b.begin(37); // EMR_SELECTOBJECT
        o.u32(index);
        b.finish();
    };

    b.begin(38); // EMR_CREATEPEN
    o.u32(1);    // ihPen
    o.u32(0);    // PS_SOLID
    o.s32(1);    // width (x; y unused)
    o.s32(0);
    o.u32(colorRef(0x000000));
    b.finish();
    select(1);

    brush(2, rectColor);
    select(2);
    rectRecord(43, rect); // EMR_RECTANGLE
    brush(3, ellipseColor);
    select(3);
    rectRecord(42, ellipse); // EMR_ELLIPSE
    brush(4, polygonColor);
    select(4);

    b.begin(86); // EMR_POLYGON16
    // The limits start reversed, at the far edges, so the first point replaces them; this works
    // for points that lie within the picture.
    int minX = w, minY = h, maxX = 0, maxY = 0;
    for (const auto& p : triangle) {
        minX = std::min(minX, scaled(w, p[0]));
        maxX = std::max(maxX, scaled(w, p[0]));
        minY = std::min(minY, scaled(h, p[1]));
        maxY = std::max(maxY, scaled(h, p[1]));
    }
    o.s32(minX);
    o.s32(minY);
    o.s32(maxX);
    o.s32(maxY);
    o.u32(3);
    // This record type stores its points as 16-bit pairs, 4 bytes each, while the bounds and count
    // before them remain 32-bit.
    for (const auto& p : triangle) {
        o.s16(scaled(w, p[0]));
        o.s16(scaled(h, p[1]));
    }
    b.finish();

    b.begin(27); // EMR_MOVETOEX
    o.s32(scaled(w, line[0]));
    o.s32(scaled(h, line[2]));
    b.finish();
    b.begin(54); // EMR_LINETO
    o.s32(scaled(w, line[1]));
    o.s32(scaled(h, line[2]));
    b.finish();

    for (quint32 i = 1; i <= 4; ++i) {
        b.begin(40); // EMR_DELETEOBJECT
        o.u32(i);
        b.finish();
    }

    emfEnd(b, patches);
    return o.data();
}

QByteArray makeRectanglesEmf(int widthPx, int heightPx, int rectangles) {
    EmfBuilder b;
    Bytes& o = b.out();
    // No objects are created, so only the reserved index is counted.
    const auto patches = emfHeader(b, widthPx, heightPx, 1);
    // Each rectangle covers the whole picture and takes 24 bytes, while the header takes 108 and
    // the end record 20. A million of them give 24000128 bytes and 1000002 records.
    for (int i = 0; i < rectangles; ++i) {
        b.begin(43); // EMR_RECTANGLE
        o.s32(0);
        o.s32(0);
        o.s32(widthPx);
        o.s32(heightPx);
        b.finish();
    }
    emfEnd(b, patches);
    return o.data();
}

QByteArray makeShapeWmf(int widthPx, int heightPx, const MetafileShape& shape) {
    WmfBuilder b;
    b.addCoords(0x020B, {0, 0});                                       // SETWINDOWORG (y, x)
    b.addCoords(0x020C, {heightPx, widthPx});                          // SETWINDOWEXT (y, x)
    // A pen is created even when no outline is wanted, so that it keeps slot 0 and the brush slot
    // 1, and both selects and deletes below work for any shape.
    b.pen(shape.penWidth > 0 ? 0 : 5, shape.penWidth, shape.penColor); // PS_SOLID or PS_NULL
    b.add(0x012D, {0});                                                // SELECTOBJECT
    b.brush(shape.fill ? 0 : 1, shape.fill.value_or(0), 0);            // BS_SOLID or BS_NULL
    b.add(0x012D, {1});
    QList<quint16> points = {quint16(shape.points.size())};
    for (const QPoint& p : shape.points)
        points << quint16(p.x() & 0xffff) << quint16(p.y() & 0xffff);
    b.add(shape.closed ? 0x0324 : 0x0325, points); // POLYGON or POLYLINE
    for (quint16 i = 0; i < 2; ++i)
        b.add(0x01F0, {i}); // DELETEOBJECT
    // With 96 units an inch, one logical unit is one pixel, so the shape's points are stored
    // unscaled.
    return b.build(0, 0, widthPx, heightPx, 96);
}

QByteArray makeShapeEmf(int widthPx, int heightPx, const MetafileShape& shape) {
    EmfBuilder b;
    Bytes& o = b.out();
    const auto patches = emfHeader(b, widthPx, heightPx, 3); // a pen and a brush
    auto select = [&](quint32 index) {
        b.begin(37); // EMR_SELECTOBJECT
        o.u32(index);
        b.finish();
    };
    if (shape.penWidth <= 0) {
        // The high bit marks a stock object, which is selected without being created. A new pen is
        // index 1 and a new brush index 2 whether or not the other one exists.
        select(0x80000008); // NULL_PEN
    } else if (shape.extendedPen) {
        // The extended pen record gives its width as a single unsigned number and carries a brush
        // style and a style-entry count, where the plain one below has an x and y width.
        b.begin(95); // EMR_EXTCREATEPEN
        o.u32(1);    // ihPen
        for (int i = 0; i < 4; ++i)
            o.u32(0);      // no bitmap: offBmi, cbBmi, offBits, cbBits
        o.u32(0x00010000); // PS_GEOMETRIC | PS_SOLID
        o.u32(quint32(shape.penWidth));
        o.u32(0); // BS_SOLID
        o.u32(colorRef(shape.penColor));
        o.u32(0); // hatch
        o.u32(0); // no style entries
        b.finish();
        select(1);
    } else {
        b.begin(38); // EMR_CREATEPEN
        o.u32(1);    // ihPen
        o.u32(0);    // PS_SOLID
        o.s32(shape.penWidth);
        o.s32(0);
        o.u32(colorRef(shape.penColor));
        b.finish();
        select(1);
    }
    if (shape.fill) {
        b.begin(39); // EMR_CREATEBRUSHINDIRECT
        o.u32(2);
        o.u32(0); // BS_SOLID
        o.u32(colorRef(*shape.fill));
        o.u32(0);
        b.finish();
        select(2);
    } else {
        select(0x80000005); // NULL_BRUSH
    }
    QRect bounds;
    for (const QPoint& p : shape.points)
        bounds |= QRect(p, QSize(1, 1));
    b.begin(shape.closed ? 3 : 4); // EMR_POLYGON or EMR_POLYLINE
    o.s32(bounds.left());
    o.s32(bounds.top());
    o.s32(bounds.right());
    o.s32(bounds.bottom());
    o.u32(quint32(shape.points.size()));
    for (const QPoint& p : shape.points) {
        // Points are 32-bit in this record type, so they are not cut to 16 bits as in
        // makeShapeWmf.
        o.s32(p.x());
        o.s32(p.y());
    }
    b.finish();
    emfEnd(b, patches);
    return o.data();
}
