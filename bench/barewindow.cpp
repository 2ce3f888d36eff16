// The reference for start-up time: an application object and an empty
// QMainWindow of the tool's size, shown. Nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(800, 640);
    window.show();
    return app.exec();
}
