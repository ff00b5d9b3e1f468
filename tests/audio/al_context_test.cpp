// The audio layer's context, sources, buffers and listener: ids, parameter ranges and the error
// cell, offsets, loop points, queues, and buffers that a source still uses.
#include <cmath>

#include "AudioTestSupport.h"
#include "Platform/Mutex.h"

using namespace audiotest;

namespace {

// Checks the audio layer through its al calls, and through the context's own records where the
// inner state matters. Each fixture test gets a new context on a stepped sink, so ids begin at 1
// and playback stands still until Pump mixes a block. Errors pass through one cell that alGetError
// reads and empties, so the order of calls and reads is part of each check. The last test uses no
// fixture, because it needs there to be no current context.
class ALContextTest : public AudioTest {};

// Freed source ids go on a stack and are handed out again, last in first out, before a new number
// is made. Deleting 2 and then 3 gives back 3, then 2; with the stack empty, the next id is 4.
TEST_F(ALContextTest, IdsStartAtOneAndDeletedSourcesAreReusedFromTheTopOfTheStack)
{
    uint32_t s[3], b[2];
    alGenSources(3, s);
    alGenBuffers(2, b);
    EXPECT_EQ(s[0], 1u);
    EXPECT_EQ(s[1], 2u);
    EXPECT_EQ(s[2], 3u);
    EXPECT_EQ(b[0], 1u);
    EXPECT_EQ(b[1], 2u);

    alDeleteSources(1, &s[1]);
    uint32_t again = 0;
    alGenSources(1, &again);
    EXPECT_EQ(again, 2u);

    const uint32_t two = 2, three = 3;
    alDeleteSources(1, &two);
    alDeleteSources(1, &three);
    uint32_t next[2];
    alGenSources(2, next);
    EXPECT_EQ(next[0], 3u);
    EXPECT_EQ(next[1], 2u);
    uint32_t fresh = 0;
    alGenSources(1, &fresh);
    EXPECT_EQ(fresh, 4u);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// A refused setter reports one of two codes: AL_INVALID_VALUE for a value out of range,
// AL_INVALID_ENUM for a parameter this setter does not take.
TEST_F(ALContextTest, SourceSettersCheckRangesAndCodes)
{
    const uint32_t s = MakeSource();
    struct Case {
        const char* name;
        int32_t param;
        float value;
        int32_t error;
    };
    const Case cases[] = {
        {"pitch -1", AL_PITCH, -1.0f, AL_INVALID_VALUE},
        {"pitch NaN", AL_PITCH, NAN, AL_INVALID_VALUE},
        {"gain -0.5", AL_GAIN, -0.5f, AL_INVALID_VALUE},
        {"cone inner 361", AL_CONE_INNER_ANGLE, 361.0f, AL_INVALID_VALUE},
        {"max gain 1.5", AL_MAX_GAIN, 1.5f, AL_INVALID_VALUE},
        {"doppler 2", AL_DOPPLER_FACTOR, 2.0f, AL_INVALID_VALUE},
        {"position through alSourcef", AL_POSITION, 1.0f, AL_INVALID_ENUM},
        {"looping through alSourcef", AL_LOOPING, 1.0f, AL_INVALID_ENUM},
        {"unknown code", 0x1234, 1.0f, AL_INVALID_ENUM},
        {"byte offset accepted", AL_BYTE_OFFSET, 5.0f, AL_NO_ERROR},
        {"gain huge accepted", AL_GAIN, 1000.0f, AL_NO_ERROR},
    };
    for (const Case& c : cases) {
        // Reading the error empties the cell, so each case is judged apart from the one before.
        alSourcef(s, c.param, c.value);
        EXPECT_EQ(alGetError(), c.error) << c.name;
    }
    // A pitch of 0 is accepted but stored as 0.001, and the refused -1 after it leaves that 0.001
    // in place.
    alSourcef(s, AL_PITCH, 0.0f);
    EXPECT_FLOAT_EQ(SourceFloat(s, AL_PITCH), 0.001f);
    alSourcef(s, AL_PITCH, -1.0f);
    EXPECT_FLOAT_EQ(SourceFloat(s, AL_PITCH), 0.001f);
    // Drops the error of the refused pitch, which would otherwise still be in the cell.
    alGetError();

    alSourcei(s, AL_LOOPING, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourcei(s, AL_SOURCE_RELATIVE, 1);
    EXPECT_EQ(SourceInt(s, AL_SOURCE_RELATIVE), 1);
    // Gain goes through neither the integer nor the three-value setter, so the parameter is
    // refused whatever the value.
    alSourcei(s, AL_GAIN, 1);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alSource3f(s, AL_GAIN, 1, 2, 3);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);

    // Setters on an id that names nothing are silent; getters are not.
    alSourcef(999, AL_GAIN, 0.5f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    float f = 0;
    alGetSourcef(999, AL_GAIN, &f);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alGetSourcef(s, AL_GAIN, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // The largest float distance reads back as the largest integer, not as garbage.
    EXPECT_EQ(SourceInt(s, AL_MAX_DISTANCE), INT32_MAX);
}

// The gain getter returns what the mixer applied, not what was set: 0.5 reads as 1.0 until a block
// has been mixed. AL_BUFFER reads as a flag, 1 for some buffer and 0 for none.
TEST_F(ALContextTest, GainReadsWhatTheMixerAppliedAndBufferReadsOneOrZero)
{
    const uint32_t s = MakeSource();
    // 4800 frames outlast the 100 pumped below, so the source is still playing when the buffer
    // change is refused.
    const uint32_t b = MonoFloatBuffer(std::vector<float>(4800, 0.25f), 48000);
    alSourcef(s, AL_GAIN, 0.5f);
    EXPECT_FLOAT_EQ(SourceFloat(s, AL_GAIN), 1.0f);
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(b));
    EXPECT_EQ(SourceInt(s, AL_BUFFER), 1);
    alSourcePlay(s);
    Pump(100);
    EXPECT_FLOAT_EQ(SourceFloat(s, AL_GAIN), 0.5f);

    // A buffer cannot be swapped under a playing source; a stopped one detaches.
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourceStop(s);
    // An id that names no buffer acts like 0 here: it detaches the buffer without an error.
    alSourcei(s, AL_BUFFER, 777);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(SourceInt(s, AL_BUFFER), 0);
    EXPECT_EQ(SourceInt(s, AL_BUFFERS_PROCESSED), 0);
}

// Nothing is pumped, so playback does not move the offsets between setting and reading them. The
// buffer holds 88200 frames at 44100 Hz, which is 2 seconds.
TEST_F(ALContextTest, OffsetsAreClampedToTheBufferAndReadZeroWhenStopped)
{
    const uint32_t s = MakeSource();
    const uint32_t b = Mono16Buffer(std::vector<int16_t>(88200, 0), 44100);
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(b));
    alSourcePlay(s);
    // 2.5 s would be frame 110250, so the offset is clamped to the length, 88200.
    alSourcef(s, AL_SEC_OFFSET, 2.5f);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 88200);
    // 22050 / 44100 is 0.5 s, which the integer getter cuts to 0.
    alSourcef(s, AL_SAMPLE_OFFSET, 22050.0f);
    EXPECT_FLOAT_EQ(SourceFloat(s, AL_SEC_OFFSET), 0.5f);
    EXPECT_EQ(SourceInt(s, AL_SEC_OFFSET), 0);
    // A byte offset raises no error but moves nothing: the sample offset stays at 22050.
    alSourcef(s, AL_BYTE_OFFSET, 10.0f);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 22050);
    alSourcePause(s);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 22050);
    alSourceStop(s);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 0);
    EXPECT_FLOAT_EQ(SourceFloat(s, AL_SEC_OFFSET), 0.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Loop points are set in seconds through the source but kept in frames on its buffer, with the
// start below the end and the end within the length. At 1000 Hz, 0.2005 s is frame 200.5 and is
// cut to 200.
TEST_F(ALContextTest, LoopPointsStayInsideTheBuffer)
{
    const uint32_t s = MakeSource();
    const uint32_t b = MonoFloatBuffer(std::vector<float>(1000, 0.0f), 1000);
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(b));
    ALCcontext* c = AL_GetCurrentContext();
    ALBuffer* buffer = ALContext_FindBuffer(c, b);
    ASSERT_NE(buffer, nullptr);
    struct Case {
        const char* name;
        int32_t which;
        double seconds;
        uint32_t start, end;
    };
    // Each case starts from the loop points the previous one left, so their order matters. With
    // the end at 500, a start of 0.9 s (900) falls back to 499; an end of 0.1 s (100) is then
    // raised to 499 + 1 = 500.
    const Case cases[] = {
        {"end 0 means the length", AL_LOOP_END, 0.0, 0, 1000},
        {"start inside", AL_LOOP_START, 0.2005, 200, 1000},
        {"end inside", AL_LOOP_END, 0.5005, 200, 500},
        {"start beyond the end is pulled back", AL_LOOP_START, 0.9, 499, 500},
        {"end below start + 1 is raised", AL_LOOP_END, 0.1, 499, 500},
        {"negative start counts as huge", AL_LOOP_START, -1.0, 499, 500},
        {"end past the length is lowered", AL_LOOP_END, 5.0, 499, 1000},
    };
    for (const Case& k : cases) {
        AL_SetSourceLoopPoint(s, k.which, k.seconds);
        EXPECT_EQ(buffer->loopStart, k.start) << k.name;
        EXPECT_EQ(buffer->loopEnd, k.end) << k.name;
    }
    AL_SetSourceLoopPoint(s, AL_GAIN, 1.0);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

// Data must be whole frames: 1001 bytes leave one over in 4-byte stereo frames but make 1001 mono
// 8-bit frames. The rate is not checked at all.
TEST_F(ALContextTest, BufferDataRefusesWhatItCannotPlay)
{
    uint32_t b = 0;
    alGenBuffers(1, &b);
    std::vector<uint8_t> bytes(1001);
    struct Case {
        const char* name;
        uint32_t id;
        int32_t format;
        int32_t size;
        int32_t frequency;
        int32_t error;
    };
    const Case cases[] = {
        {"not whole stereo16 frames", b, AL_FORMAT_STEREO16, 1001, 44100, AL_INVALID_VALUE},
        {"quad is not taken", b, AL_FORMAT_QUAD16, 1000, 44100, AL_INVALID_ENUM},
        {"zero bytes", b, AL_FORMAT_MONO8, 0, 44100, AL_INVALID_VALUE},
        {"no buffer", 0, AL_FORMAT_MONO8, 100, 44100, AL_INVALID_VALUE},
        {"any rate is taken, 0 too", b, AL_FORMAT_MONO8, 100, 0, AL_NO_ERROR},
        {"a negative rate too", b, AL_FORMAT_MONO8, 100, -8000, AL_NO_ERROR},
        {"mono8 fine", b, AL_FORMAT_MONO8, 1001, 22050, AL_NO_ERROR},
    };
    for (const Case& c : cases) {
        alBufferData(c.id, c.format, bytes.data(), c.size, c.frequency);
        EXPECT_EQ(alGetError(), c.error) << c.name;
    }
    // The getters describe the last case of the table, as each accepted call replaces the data
    // before it.
    int32_t v = 0;
    alGetBufferi(b, AL_SIZE, &v);
    EXPECT_EQ(v, 1001);
    alGetBufferi(b, AL_BITS, &v);
    EXPECT_EQ(v, 8);
    alGetBufferi(b, AL_FREQUENCY, &v);
    EXPECT_EQ(v, 22050);
    alGetBufferi(b, AL_PITCH, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alGetBufferi(0, AL_SIZE, &v);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    EXPECT_TRUE(alIsBuffer(b));
    EXPECT_FALSE(alIsBuffer(0));
    alDeleteBuffers(1, &b);

    // A buffer of rate 0 holds its source still: it plays silence and the mixer goes on.
    const uint32_t s = MakeSource();
    const uint32_t still = MonoFloatBuffer(std::vector<float>(64, 0.5f), 0);
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(still));
    alSourcePlay(s);
    // At 48000 Hz these 384 frames would run through the 64 samples six times over; at rate 0 the
    // source neither ends nor moves.
    for (int i = 0; i < 3; ++i) Pump(128);
    EXPECT_EQ(State(s), AL_PLAYING);
    EXPECT_EQ(SourceInt(s, AL_SAMPLE_OFFSET), 0);
    EXPECT_EQ(SourceInt(s, AL_SEC_OFFSET), 0);
}

// A buffer's name and its record end at different times: deletion removes the name at once, while
// the record stays on the context's list as long as a source plays or queues it.
TEST_F(ALContextTest, ABufferASourceHoldsLosesItsNameButLivesUntilLetGo)
{
    ALCcontext* c = AL_GetCurrentContext();
    // Counts records, not names, and holds the context's lock because it walks the list directly.
    auto records = [&] {
        MutexGuard guard(c->lock);
        int n = 0;
        for (ALBuffer* b = c->bufferHead; b; b = b->next) ++n;
        return n;
    };
    const uint32_t s = MakeSource();
    uint32_t b = MonoFloatBuffer(std::vector<float>(480, 0.5f), 48000);
    alSourcei(s, AL_BUFFER, static_cast<int32_t>(b));
    alSourcePlay(s);
    const int before = records();
    alDeleteBuffers(1, &b);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_FALSE(alIsBuffer(b)) << "the name goes at once";
    EXPECT_EQ(records(), before) << "the samples stay while the source holds them";
    float other[4] = {};
    // A deleted name takes no new data, so the samples still being played cannot be replaced
    // through it.
    alBufferData(b, AL_FORMAT_MONO_FLOAT32, other, sizeof other, 48000);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // The source still plays the original samples.
    const std::vector<float> out = Pump(10);
    // A mono source with default settings reaches the first output channel scaled by sqrt(0.5):
    // 0.5 * 0.7071 is about 0.3536.
    EXPECT_NEAR(out[0], 0.5f * std::sqrt(0.5f), 1e-6f);
    // Stopped and played again, it resumes on the samples the buffer kept; once it lets go,
    // the record goes.
    alSourceStop(s);
    alSourcePlay(s);
    EXPECT_EQ(State(s), AL_PLAYING);
    EXPECT_EQ(SourceInt(s, AL_BUFFER), 1);
    const std::vector<float> again = Pump(10);
    EXPECT_NEAR(again[0], 0.5f * std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(records(), before);
    alSourceStop(s);
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(records(), before - 1);
    // As before was 1, the check above means the list is now empty, and the counts below start
    // from 0.
    EXPECT_EQ(before, 1);

    // Queued buffers count as held too: freed when unqueued (or the queue is dropped).
    uint32_t q[2] = {MonoFloatBuffer(std::vector<float>(10, 0.0f), 48000), MonoFloatBuffer(std::vector<float>(10, 0.0f), 48000)};
    alSourceQueueBuffers(s, 2, q);
    alDeleteBuffers(2, q);
    EXPECT_FALSE(alIsBuffer(q[0]));
    EXPECT_EQ(records(), 2);
    // The source has not played its queue; the stop alone marks the queued buffers as processed,
    // which unqueueing requires.
    alSourceStop(s);
    uint32_t back = 0;
    alSourceUnqueueBuffers(s, 1, &back);
    EXPECT_EQ(back, q[0]);
    EXPECT_EQ(records(), 1);
    alSourcei(s, AL_BUFFER, 0);
    EXPECT_EQ(records(), 1) << "the queue stays when the source's own buffer is set";
    // Setting the buffer to 0 put the processed count back to 0, so the remaining buffer needs
    // another stop before it can be unqueued.
    alSourceStop(s);
    alSourceUnqueueBuffers(s, 1, &back);
    EXPECT_EQ(back, q[1]);
    EXPECT_EQ(records(), 0);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);

    // A deleted source holds nothing: a buffer whose deletion waited for it goes with it, whether
    // it was the source's own or queued.
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "own");
        uint32_t gone = MakeSource();
        uint32_t held = MonoFloatBuffer(std::vector<float>(10, 0.0f), 48000);
        if (queued) alSourceQueueBuffers(gone, 1, &held);
        else alSourcei(gone, AL_BUFFER, static_cast<int32_t>(held));
        alSourcePlay(gone);
        alDeleteBuffers(1, &held);
        EXPECT_EQ(records(), 1);
        alDeleteSources(1, &gone);
        EXPECT_EQ(records(), 0);
    }

    // Queueing onto a source that holds a buffer of its own appends to the queue and raises no
    // error; a playing source keeps the buffer it plays, a stopped one lets it go (a voice handed
    // out again would otherwise play its old sound before the queue).
    const uint32_t one = MonoFloatBuffer(std::vector<float>(10, 0.9f), 48000);
    // Each case has its own buffer to queue: the first case's source is not deleted, so its buffer
    // stays queued there and would be skipped on a second source.
    const uint32_t two = MonoFloatBuffer(std::vector<float>(10, 0.1f), 48000);
    const uint32_t three = MonoFloatBuffer(std::vector<float>(10, 0.1f), 48000);
    struct Case {
        const char* name;
        bool play;
        uint32_t queued;
    };
    for (const Case& k : {Case{"stopped", false, two}, Case{"playing", true, three}}) {
        SCOPED_TRACE(k.name);
        const uint32_t src = MakeSource();
        alSourcei(src, AL_BUFFER, static_cast<int32_t>(one));
        if (k.play) alSourcePlay(src);
        alSourceQueueBuffers(src, 1, &k.queued);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        EXPECT_EQ(SourceInt(src, AL_BUFFERS_QUEUED), 1);
        // The record is read directly, so the lock is held, but only after the al calls of this
        // pass are done.
        MutexGuard guard(c->lock);
        ALSource* rec = ALContext_FindSource(c, src);
        // The stopped source now points at the queued buffer; the playing one still points at its
        // own while the queue waits.
        EXPECT_EQ(rec->currentBuffer, k.play ? ALContext_FindBuffer(c, one) : ALContext_FindBuffer(c, k.queued));
        EXPECT_EQ(rec->queueHead, ALContext_FindBuffer(c, k.queued));
    }
}

// Buffers leave a queue only once processed, and in the order they were queued.
TEST_F(ALContextTest, QueuesUnqueueOnlyProcessedBuffers)
{
    const uint32_t s = MakeSource();
    uint32_t q[3] = {MonoFloatBuffer({1, 2}, 48000), MonoFloatBuffer({3, 4}, 48000), MonoFloatBuffer({5, 6}, 48000)};
    alSourceQueueBuffers(s, 3, q);
    EXPECT_EQ(SourceInt(s, AL_BUFFERS_QUEUED), 3);
    EXPECT_EQ(SourceInt(s, AL_BUFFER), 1);
    uint32_t out[3] = {};
    // The source has neither played nor stopped, so no buffer is processed; asking for one fails
    // and takes nothing.
    alSourceUnqueueBuffers(s, 1, out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(SourceInt(s, AL_BUFFERS_QUEUED), 3);

    // A buffer already in a queue is skipped without an error, on another source or on its own
    // (linked in twice, a queue would loop on itself and never empty).
    const uint32_t other = MakeSource();
    alSourceQueueBuffers(other, 1, &q[1]);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(SourceInt(other, AL_BUFFERS_QUEUED), 0);
    const uint32_t twice = MonoFloatBuffer({7, 8}, 48000);
    const uint32_t same[2] = {twice, twice};
    // The first entry links the buffer in and the second finds it already queued, so the count is
    // 1.
    alSourceQueueBuffers(other, 2, same);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(SourceInt(other, AL_BUFFERS_QUEUED), 1);
    alSourceStop(other);
    uint32_t back = 0;
    alSourceUnqueueBuffers(other, 1, &back);
    EXPECT_EQ(back, twice);
    EXPECT_EQ(SourceInt(other, AL_BUFFERS_QUEUED), 0);

    // No block is mixed between play and stop, so it is the stop that makes all three buffers
    // processed.
    alSourcePlay(s);
    alSourceStop(s);
    EXPECT_EQ(SourceInt(s, AL_BUFFERS_PROCESSED), 3);
    alSourceUnqueueBuffers(s, 3, out);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(out[0], q[0]);
    EXPECT_EQ(out[1], q[1]);
    EXPECT_EQ(out[2], q[2]);
    EXPECT_EQ(SourceInt(s, AL_BUFFERS_QUEUED), 0);
    EXPECT_EQ(SourceInt(s, AL_BUFFER), 0);
}

// A buffer set on a stopped queued source (or none) changes the source's own buffer only: the
// queue and its count stay, and the source's owner still unqueues every buffer after a stop.
TEST_F(ALContextTest, ABufferSetOnAQueuedSourceLeavesTheQueue)
{
    struct Case {
        const char* name;
        bool withBuffer;
        int32_t processed;  // after the set
    };
    // Both passes run in one context, so each makes its own source and buffers.
    for (const Case& c : {Case{"a buffer", true, 2}, Case{"no buffer", false, 0}}) {
        SCOPED_TRACE(c.name);
        const uint32_t s = MakeSource();
        uint32_t q[2] = {MonoFloatBuffer(std::vector<float>(10, 0.5f), 48000),
                         MonoFloatBuffer(std::vector<float>(10, 0.5f), 48000)};
        const uint32_t alone = MonoFloatBuffer(std::vector<float>(20, 0.25f), 48000);
        alSourceQueueBuffers(s, 2, q);
        alSourcePlay(s);
        alSourceStop(s);
        // Both buffers count as processed before the set, so a count of 0 afterwards comes from
        // the set itself.
        ASSERT_EQ(SourceInt(s, AL_BUFFERS_PROCESSED), 2);

        alSourcei(s, AL_BUFFER, c.withBuffer ? static_cast<int32_t>(alone) : 0);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        EXPECT_EQ(SourceInt(s, AL_BUFFERS_QUEUED), 2);
        EXPECT_EQ(SourceInt(s, AL_BUFFERS_PROCESSED), c.processed);
        EXPECT_EQ(SourceInt(s, AL_BUFFER), c.withBuffer ? 1 : 0);
        {
            ALCcontext* context = AL_GetCurrentContext();
            MutexGuard guard(context->lock);
            ALSource* rec = ALContext_FindSource(context, s);
            EXPECT_EQ(rec->queueHead, ALContext_FindBuffer(context, q[0]));
            EXPECT_EQ(rec->offset, 0u);
        }
        // Still in this source's queue, so not queued elsewhere; a stop makes both unqueueable.
        const uint32_t other = MakeSource();
        alSourceQueueBuffers(other, 2, q);
        EXPECT_EQ(SourceInt(other, AL_BUFFERS_QUEUED), 0);
        alSourceStop(s);
        uint32_t back[2] = {};
        // Taking two at once needs both processed; in the pass without a buffer, the stop has
        // raised the count from 0 to 2 again.
        alSourceUnqueueBuffers(s, 2, back);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        EXPECT_EQ(back[0], q[0]);
        EXPECT_EQ(back[1], q[1]);
        EXPECT_EQ(SourceInt(s, AL_BUFFERS_QUEUED), 0);
    }
}

// A successful call does not clear an earlier error: AL_INVALID_VALUE is still there after the
// valid distance model. The first read returns it and the second finds the cell empty.
TEST_F(ALContextTest, TheErrorCellKeepsTheLastErrorUntilRead)
{
    const uint32_t s = MakeSource();
    alSourcef(s, AL_GAIN, -1.0f);
    alSourcef(s, AL_PITCH, 2.0f);
    alDistanceModel(0xD009);
    alDistanceModel(AL_INVERSE_DISTANCE);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(AL_GetCurrentContext()->distanceModel, AL_INVERSE_DISTANCE);
}

TEST_F(ALContextTest, ListenerOperations)
{
    ALCcontext* c = AL_GetCurrentContext();
    alListenerf(AL_GAIN, 0.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // -0.0 compares equal to 0, so it is not below the range and is accepted.
    alListenerf(AL_GAIN, -0.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alListenerf(AL_GAIN, 0.75f);
    // Comparisons with NaN are false, so a plain "gain < 0" test would let it through; it has to
    // be refused as well.
    alListenerf(AL_GAIN, NAN);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alListenerf(AL_GAIN, -0.5f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_FLOAT_EQ(c->listenerGain, 0.75f);

    alListener3f(AL_GAIN, 1, 2, 3);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alListenerf(AL_POSITION, 1);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);

    // The first three values go to listenerAt and the last three to listenerUp; a direction of all
    // zeros raises no error.
    const float values[6] = {0, 0, 0, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, values);
    EXPECT_EQ(c->listenerAt[2], 0.0f);
    EXPECT_EQ(c->listenerUp[1], 1.0f);
    const float pos[3] = {1, 2, 3};
    alListenerfv(AL_POSITION, pos);
    EXPECT_EQ(c->listenerPosition[2], 3.0f);
    const float gain[1] = {0.5f};
    alListenerfv(AL_GAIN, gain);
    EXPECT_FLOAT_EQ(c->listenerGain, 0.5f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);

    // The valid gain that follows must not hide the error of the refused one.
    alListenerf(AL_GAIN, -1.0f);
    alListenerf(AL_GAIN, 1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(AL_ConfigInt(nullptr, "scalemix", 0), 0);
    EXPECT_STREQ(AL_ConfigString(nullptr, "layout", ""), "");
}

// A plain TEST opens no context, and it relies on earlier fixtures having closed theirs. Calls
// must simply return, leaving results such as id untouched, and the output queries fall back to 2
// channels at 48000 Hz.
TEST(ALWithoutContext, OperationsDoNothing)
{
    ASSERT_EQ(AL_GetCurrentContext(), nullptr);
    uint32_t id = 0;
    alGenSources(1, &id);
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(alIsBuffer(1));
    AL_SetCurrentListenerMask(3);
    AL_SetSourceLoopPoint(1, AL_LOOP_END, 1.0);
    alListener3f(AL_POSITION, 1, 2, 3);
    alSourcePlay(1);
    EXPECT_EQ(Audio_GetOutputChannels(), 2);
    EXPECT_EQ(Audio_GetOutputSampleRate(), 48000);
    // The mixer writes silence rather than leaving the device's memory as it was.
    ALCdevice_null device;
    // 100 frames of two 16-bit channels are 200 values; the 12345 fill exposes a value the mixer
    // did not overwrite.
    std::vector<int16_t> out(200, 12345);
    Mixer_MixBlock(&device, out.data(), 100);
    for (int16_t v : out) EXPECT_EQ(v, 0);
    Mixer_ForgetOutput(out.data());
}

}  // namespace
