// The job's progress brought to the GUI thread: the first page at once, the pages that come within
// a pause replaced by the latest, which is shown when the pause ends or something must follow it.
#include <QTest>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "ui/progress_pacer.h"

namespace {

export_job::JobProgress page(std::int32_t number) {
    export_job::JobProgress progress;
    progress.page = number;
    progress.last = 1000;
    progress.pages_done = number;
    return progress;
}

}  // namespace

class TestProgressPacer : public QObject {
    Q_OBJECT

private slots:
    void theLatestWaitsForThePauseOrAFlush();
    void theLastPageOfABurstIsShownWithoutAFlush();
};

void TestProgressPacer::theLatestWaitsForThePauseOrAFlush() {
    // A pause no test outlasts: only a flush shows what came during it.
    ProgressPacer pacer(std::chrono::hours(1));
    std::vector<std::int32_t> shown;
    QObject::connect(&pacer, &ProgressPacer::show,
                     [&shown](const export_job::JobProgress& progress) { shown.push_back(progress.page); });
    std::thread([&pacer] { pacer.post(page(1)); }).join();
    QTRY_COMPARE(shown, std::vector<std::int32_t>{1});
    std::thread([&pacer] {
        for (std::int32_t number = 2; number <= 5; ++number) pacer.post(page(number));
    }).join();
    QTest::qWait(50);
    QCOMPARE(shown, std::vector<std::int32_t>{1});
    pacer.flush();
    QCOMPARE(shown, (std::vector<std::int32_t>{1, 5}));
    // Nothing new: nothing shown twice.
    pacer.flush();
    QTest::qWait(20);
    QCOMPARE(shown, (std::vector<std::int32_t>{1, 5}));
}

void TestProgressPacer::theLastPageOfABurstIsShownWithoutAFlush() {
    ProgressPacer pacer(std::chrono::milliseconds(20));
    std::vector<std::int32_t> shown;
    QObject::connect(&pacer, &ProgressPacer::show,
                     [&shown](const export_job::JobProgress& progress) { shown.push_back(progress.page); });
    constexpr std::int32_t kPages = 1000;
    std::thread job([&pacer] {
        for (std::int32_t number = 1; number <= kPages; ++number) pacer.post(page(number));
    });
    QTRY_VERIFY(!shown.empty() && shown.back() == kPages);
    job.join();
    // In the order written, each once; the GUI thread was not handed every page.
    for (std::size_t i = 1; i < shown.size(); ++i) QVERIFY(shown[i - 1] < shown[i]);
    QVERIFY(shown.size() < static_cast<std::size_t>(kPages));
}

QTEST_MAIN(TestProgressPacer)
#include "tst_progress_pacer.moc"
