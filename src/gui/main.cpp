#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vantorell Android Recovery");
    QMessageBox box(QMessageBox::Information, "Message", "Vantorell Android Recovery");
    return box.exec() >= 0 ? 0 : 1;
}
