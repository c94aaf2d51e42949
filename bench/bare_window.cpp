// The floor any Qt Widgets tool pays at start-up: one empty 468 x 325 window and its event loop.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(468, 325);
    window.show();
    return application.exec();
}
