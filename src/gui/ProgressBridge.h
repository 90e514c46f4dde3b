#pragma once
// Carries a worker's progress to the window thread: every call becomes a
// queued signal, so the window's slots run on its own thread.
#include <QObject>
#include <QString>

#include "common/Progress.h"

namespace vantorell::gui {

class ProgressBridge : public QObject, public ProgressSink {
    Q_OBJECT
public:
    explicit ProgressBridge(QObject* parent = nullptr) : QObject(parent) {}

    void progressRange(std::uint64_t total) override { emit rangeChanged(static_cast<qulonglong>(total)); }
    void progressValue(std::uint64_t done) override { emit valueChanged(static_cast<qulonglong>(done)); }
    void progressPercent(int percent) override { emit percentChanged(percent); }
    void counterText(const std::string& text) override { emit counterChanged(QString::fromStdString(text)); }
    void totalText(const std::string& text) override { emit totalChanged(QString::fromStdString(text)); }
    void statusText(const std::string& text) override { emit statusChanged(QString::fromStdString(text)); }

signals:
    void rangeChanged(qulonglong total);
    void valueChanged(qulonglong done);
    void percentChanged(int percent);
    void counterChanged(const QString& text);
    void totalChanged(const QString& text);
    void statusChanged(const QString& text);
};

}  // namespace vantorell::gui
