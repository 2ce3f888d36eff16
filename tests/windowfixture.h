// Shared pieces of the tests that drive the real window against the simulated
// module on a pseudo-terminal: debug-line capture and a catcher for modal
// message boxes.
#ifndef WINDOWFIXTURE_H
#define WINDOWFIXTURE_H

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

// Collects the debug channel's lines while alive (nothing is printed).
class DebugLines
{
public:
    DebugLines() { previous = qInstallMessageHandler(&DebugLines::handler); }
    ~DebugLines() { qInstallMessageHandler(previous); }
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    static QStringList matching(const QString &prefix)
    {
        QStringList out;
        for (const QString &line : lines())
            if (line.startsWith(prefix))
                out.append(line);
        return out;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtDebugMsg)
            lines().append(message);
    }
    QtMessageHandler previous;
};

// Records and presses OK on every modal message box while alive.
class BoxCatcher : public QObject
{
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
    };
    BoxCatcher()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->property("ldm_seen").toBool())
                return;
            box->setProperty("ldm_seen", true);
            seen.append({box->icon(), box->windowTitle(), box->text()});
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->accept();
        });
        timer.start();
    }
    QList<Box> seen;

private:
    QTimer timer;
};

#endif // WINDOWFIXTURE_H
