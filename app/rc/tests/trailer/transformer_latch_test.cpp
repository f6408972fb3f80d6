// The batch of input events between two frames: hand-over, threads and the size cap.

#include "rc/trailer/transformer_latch.h"

#include <atomic>
#include <thread>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"

namespace rc {
namespace {

// Annotation event carrying its sequence number in "n" and `padding` 'x' characters, which set its
// serialized size.
boost::json::object event(std::int64_t number, std::size_t padding = 0)
{
    return {{"name", "AnnotateNextFrame"}, {"n", number}, {"annotation", std::string(padding, 'x')}};
}

// The "n" of each object of a batch, in order.
std::vector<std::int64_t> numbers(std::string const& batch)
{
    // Parses the batch as one JSON array and collects each object's "n"; it throws if the batch is
    // not such an array.
    std::vector<std::int64_t> result;
    auto const parsed = boost::json::parse(batch);
    for (auto const& object : parsed.as_array())
        result.push_back(object.as_object().at("n").as_int64());
    return result;
}

// latchOut gives the events latched since the last call as one JSON array in latch order and
// empties the batch; with nothing latched it gives nullopt.
TEST(TransformerLatch, EachBatchIsHandedOutOnceAndTheNextEventStartsANewOne)
{
    TransformerLatch latch;
    EXPECT_EQ(latch.latchOut(), std::nullopt) << "no batch before the first event";

    latch.latchIn({{"name", "MouseEvent"}, {"type", 1}});
    latch.latchIn({{"name", "MouseEvent"}, {"type", 2}});
    EXPECT_EQ(latch.latchOut(), R"([{"name":"MouseEvent","type":1},{"name":"MouseEvent","type":2}])");
    EXPECT_EQ(latch.latchOut(), std::nullopt);

    latch.latchIn({{"name", "SelectMonitor"}, {"id", 2}});
    EXPECT_EQ(latch.latchOut(), R"([{"name":"SelectMonitor","id":2}])");
}

// 20000 events latched on one thread while another drains: joined in order, the batches must give
// 0..19999, each exactly once.
TEST(TransformerLatch, EveryEventReachesExactlyOneBatchInOrderWhileTheEncoderTakesBatches)
{
    fixtures::LogCapture log;
    TransformerLatch latch;
    constexpr std::int64_t count = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::vector<std::int64_t> seen;
    std::thread encoder([&] {
        // Takes batches as frames would, until the last event has come out.
        while (true) {
            // done is read before latchOut: if it was already true, every event was latched before
            // this latchOut, so an empty result really means nothing is left; reading it
            // afterwards could leave a last batch untaken.
            bool const last = done.load();
            if (auto batch = latch.latchOut()) {
                auto const more = numbers(*batch);
                seen.insert(seen.end(), more.begin(), more.end());
                ++taken;
            } else if (last) {
                break;
            }
            std::this_thread::yield();
        }
    });
    for (std::int64_t n = 0; n < count; ++n) {
        // Now and then the encoder must have taken a batch, so none reaches
        // the cap however the threads are scheduled.
        int const before = taken.load();
        latch.latchIn(event(n));
        if (n % 200 == 199) {
            while (taken.load() == before)
                std::this_thread::yield();
        }
    }
    done.store(true);
    encoder.join();

    ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
    for (std::int64_t n = 0; n < count; ++n)
        ASSERT_EQ(seen[n], n);
    EXPECT_EQ(log.count("TransformerLatch", "warning", ""), 0u) << "small batches never reach the cap";
}

// 100 events of about 1000 bytes each exceed the cap, so the batch must keep a run without gaps
// ending at 99, fit within kMaxBatchBytes and still parse.
TEST(TransformerLatch, ABatchKeepsTheNewestEventsWithinTheCapAsValidJsonAndWarnsOncePerBatch)
{
    fixtures::LogCapture log;
    TransformerLatch latch;
    constexpr std::size_t padding = 1000;
    for (std::int64_t n = 0; n < 100; ++n)
        latch.latchIn(event(n, padding));

    auto batch = latch.latchOut();
    ASSERT_TRUE(batch);
    EXPECT_LE(batch->size(), TransformerLatch::kMaxBatchBytes);
    auto kept = numbers(*batch); // throws unless the batch is one JSON array
    ASSERT_FALSE(kept.empty());
    EXPECT_GT(kept.front(), 0) << "the oldest events were dropped";
    EXPECT_EQ(kept.back(), 99) << "the newest event is kept";
    for (std::size_t i = 1; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], kept[i - 1] + 1) << "only whole events from the front are dropped";
    // One more event's JSON plus its comma would exceed the cap, so no event was dropped beyond
    // what the cap required.
    EXPECT_GT(batch->size() + boost::json::serialize(event(0, padding)).size() + 1, TransformerLatch::kMaxBatchBytes)
        << "no more were dropped than needed";
    EXPECT_EQ(log.count("TransformerLatch", "warning", "oldest are dropped"), 1u);

    for (std::int64_t n = 100; n < 200; ++n)
        latch.latchIn(event(n, padding));
    EXPECT_EQ(numbers(*latch.latchOut()).back(), 199);
    // The warning is counted per over-full batch: the second batch warns again.
    EXPECT_EQ(log.count("TransformerLatch", "warning", "oldest are dropped"), 2u) << "one warning for each batch";
}

TEST(TransformerLatch, AnEventTooLongForAnyBatchIsDroppedAndTheBatchStays)
{
    fixtures::LogCapture log;
    TransformerLatch latch;
    latch.latchIn(event(1));
    // This event alone is longer than the cap: it is dropped with a warning, and event 1, already
    // latched, stays in the batch.
    latch.latchIn(event(2, TransformerLatch::kMaxBatchBytes));
    EXPECT_EQ(numbers(*latch.latchOut()), std::vector<std::int64_t>{1});
    EXPECT_TRUE(log.has("TransformerLatch", "warning", "dropped"));
}

} // namespace
} // namespace rc
