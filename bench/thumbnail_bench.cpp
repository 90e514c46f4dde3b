// Thumbnails of Photo Search: one 100 x 100 thumbnail of a 12-megapixel
// camera JPEG as the window makes it (decoded straight at the drawn size),
// against decoding the whole picture and scaling it down (the reference,
// measured in the same run). Prints the time per picture and the ratio.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "CPicDataReader.h"

namespace {

// Built on the first call and kept in a function-local static, so both benchmarks decode the same
// bytes and neither pays for the encoding in its timed loop. 4000 x 3000 pixels is the 12
// megapixels; the gradient and 400 blocks at scattered but fixed positions give the encoder
// detail, saved at quality 88.
QByteArray CameraJpeg() {
    static const QByteArray bytes = [] {
        QImage image(4000, 3000, QImage::Format_RGB888);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 3000);
        sky.setColorAt(0, QColor(90, 140, 220));
        sky.setColorAt(1, QColor(40, 120, 40));
        painter.fillRect(image.rect(), sky);
        for (int i = 0; i < 400; ++i)
            painter.fillRect((i * 7919) % 4000, (i * 104729) % 3000, 60, 40, QColor((i * 37) % 255, (i * 91) % 255, 90));
        painter.end();
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 88);
        return out;
    }();
    return bytes;
}

// Set by Reporter in seconds per picture; zero means that benchmark did not run, and main then
// prints no summary.
double thumbnailSeconds = 0;
double referenceSeconds = 0;

void BM_Thumbnail(benchmark::State& state) {
    const QByteArray bytes = CameraJpeg();
    for (auto _ : state) benchmark::DoNotOptimize(vantorell::gui::MakeThumbnail(bytes));
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeWholeThenScale(benchmark::State& state) {
    const QByteArray bytes = CameraJpeg();
    for (auto _ : state) {
        const QImage whole = QImage::fromData(bytes);
        // 100 x 75 keeps the picture's 4:3 shape inside a 100 x 100 box.
        benchmark::DoNotOptimize(whole.scaled(100, 75, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    state.SetItemsProcessed(state.iterations());
}

class Reporter : public benchmark::ConsoleReporter {
public:
    // Prints as usual, then keeps each run's per-iteration real time in seconds: 12.5 ms divided
    // by the millisecond multiplier of 1000 gives 0.0125. Names are matched by prefix, and a later
    // matching run overwrites an earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.benchmark_name().find("BM_Thumbnail") == 0) thumbnailSeconds = seconds;
            if (run.benchmark_name().find("BM_DecodeWhole") == 0) referenceSeconds = seconds;
        }
    }
};

}  // namespace

BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWholeThenScale)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Set before the application exists so the offscreen platform is used and no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Example: 4 ms against 120 ms prints a ratio of 30.0x and 250 thumbnails a second.
    if (thumbnailSeconds > 0 && referenceSeconds > 0)
        std::printf("12-megapixel JPEG: thumbnail %.1f ms, whole decode and scale %.1f ms, %.1fx faster "
                    "(%.0f thumbnails a second on one core)\n",
                    thumbnailSeconds * 1e3, referenceSeconds * 1e3, referenceSeconds / thumbnailSeconds,
                    1.0 / thumbnailSeconds);
    return 0;
}
