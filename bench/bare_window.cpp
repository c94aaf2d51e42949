// The floor any Qt Widgets tool pays at start-up: one empty 468 x 325 window and its event loop.
// With --label it also shows one short ASCII label: the first text of any window sets up the font
// database, a cost the empty window never pays.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(468, 325);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
        auto* label = new QLabel(QStringLiteral("Tessaro"), &window);
        label->move(331, 208);
    }
    window.show();
    return application.exec();
}
