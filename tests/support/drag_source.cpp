// A file manager's part in a drag and drop: a small window at the top-left
// corner of the screen. A press on it starts a drag of the files named on the
// command line, offering the actions named in the first argument ("copy",
// "move", "copy,move"; the first is the one proposed). When the drag ends it
// prints the action the drop target accepted ("copy", "move", "link" or
// "ignore") and exits two seconds later.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

Qt::DropAction actionNamed(const QString& name) {
    if (name == "move")
        return Qt::MoveAction;
    if (name == "link")
        return Qt::LinkAction;
    return Qt::CopyAction;
}

const char* nameOf(Qt::DropAction action) {
    switch (action) {
    case Qt::CopyAction:
        return "copy";
    case Qt::MoveAction:
        return "move";
    case Qt::LinkAction:
        return "link";
    default:
        return "ignore";
    }
}

class Source : public QWidget {
public:
    Source(Qt::DropActions offered, Qt::DropAction proposed, QList<QUrl> urls)
        : m_offered(offered)
        , m_proposed(proposed)
        , m_urls(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(m_urls);
        // File managers offer the addresses as plain text too.
        mime->setText(QUrl::toStringList(m_urls).join('\n'));
        drag->setMimeData(mime);
        const Qt::DropAction result = drag->exec(m_offered, m_proposed);
        std::printf("%s\n", nameOf(result));
        std::fflush(stdout);
        // The drag ends when the drop is sent; the target asks for the data
        // after that, so the source stays a moment to hand it over.
        QTimer::singleShot(2000, qApp, &QApplication::quit);
    }

private:
    Qt::DropActions m_offered;
    Qt::DropAction m_proposed;
    QList<QUrl> m_urls;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: drag_source ACTIONS FILE...\n");
        return 2;
    }
    Qt::DropActions offered;
    const QStringList names = args.first().split(',');
    for (const QString& name : names)
        offered |= actionNamed(name);
    QList<QUrl> urls;
    for (const QString& file : args.mid(1))
        urls << QUrl::fromLocalFile(file);
    Source source(offered, actionNamed(names.first()), urls);
    source.setWindowTitle("drag source");
    source.setGeometry(0, 0, 60, 60);
    source.show();
    return app.exec();
}
