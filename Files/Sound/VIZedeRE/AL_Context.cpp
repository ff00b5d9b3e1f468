// The audio layer's context, sources, buffers and listener: every AL operation runs under the
// context's "ALC" lock, finds its records by walking the lists from their heads, and reports a
// failure only through the calling thread's error cell. A buffer deleted while a source still
// holds it loses its name at once and is freed when the last source lets go of it.
#include "Files/Sound/VIZedeRE/AL.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Sound/Audio_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

// Atomic because it is read before any lock is held: the lock itself lives in the context it
// points at.
std::atomic<ALCcontext*> g_currentContext{nullptr};
// One error cell per thread: with one shared cell, an error raised on another thread makes a
// decode's successful alBufferData read as failed, and it frees the samples the buffer holds.
thread_local int32_t t_errorCell = AL_NO_ERROR;

// Holds the current context's lock for a scope; context() is null when none is current.
class ContextScope {
public:
    // The pointer is loaded once and kept, so the destructor unlocks the same mutex even if
    // another context becomes current during the scope. The context must outlive the scope.
    ContextScope() : m_context(g_currentContext.load())
    {
        if (m_context) m_context->lock->Lock();
    }
    ~ContextScope()
    {
        if (m_context) m_context->lock->Unlock();
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    ALCcontext* context() const { return m_context; }

private:
    ALCcontext* m_context;
};

// A later error replaces an earlier one that was not read. Without a context the code still
// reaches the thread's cell, which is the one alGetError reads.
void Raise(ALCcontext* context, int32_t code)
{
    if (context) context->lastError = code;
    t_errorCell = code;
}

// The source a query reads into out, or null once the query's error is raised (no place for
// the answer, or no such source).
ALSource* QueriedSource(ALCcontext* context, uint32_t id, const void* out)
{
    // The output pointer is checked before the name, so a call with both wrong reports
    // AL_INVALID_VALUE.
    if (out == nullptr) {
        Raise(context, AL_INVALID_VALUE);
        return nullptr;
    }
    ALSource* s = ALContext_FindSource(context, id);
    if (s == nullptr) Raise(context, AL_INVALID_NAME);
    return s;
}

// True when a source plays the buffer or has it in its queue.
bool BufferInUse(ALCcontext* context, const ALBuffer* buffer)
{
    // Only listed sources are searched. A source on the free stack may still point at the buffer
    // and does not count, which is why alDeleteSources unlinks a source before it calls
    // ReleaseWaiting.
    for (ALSource* s = context->sourceHead; s; s = s->next) {
        if (s->currentBuffer == buffer) return true;
        for (ALBuffer* q = s->queueHead; q; q = q->queueNext)
            if (q == buffer) return true;
    }
    return false;
}

// True when the buffer sits in some source's queue.
bool BufferQueued(ALCcontext* context, const ALBuffer* buffer)
{
    // Unlike BufferInUse this ignores currentBuffer: a buffer that is merely some source's current
    // one may still be put in a queue.
    for (ALSource* s = context->sourceHead; s; s = s->next)
        for (ALBuffer* q = s->queueHead; q; q = q->queueNext)
            if (q == buffer) return true;
    return false;
}

// Empties a source's queue, clearing the buffers' queue links.
void ClearQueue(ALSource* source)
{
    // Only the links are cleared. The buffers stay in the context's list, and one waiting for
    // deletion is not freed here; Detach does that with LetGo afterwards.
    ALBuffer* b = source->queueHead;
    while (b) {
        ALBuffer* next = b->queueNext;
        b->queueNext = nullptr;
        b->queuePrev = nullptr;
        b = next;
    }
    source->queueHead = nullptr;
    source->queueTail = nullptr;
    source->buffersQueued = 0;
    source->buffersProcessed = 0;
}

// The record must already be out of the context's list, or the list must be on its way out too, as
// in alcDestroyContext. Samples are freed only when the buffer owns them; otherwise they stay with
// the caller.
void FreeBuffer(ALBuffer* buffer)
{
    if (buffer->flags & ALBUFFER_OWNS_DATA) MemoryManager_Free(const_cast<void*>(buffer->data));
    MemoryManager_Free(buffer->name);
    delete buffer;
}

// The buffer's own prev and next are left as they were, so it is fit only for freeing afterwards.
void Unlink(ALCcontext* context, ALBuffer* b)
{
    if (b->prev) b->prev->next = b->next;
    else context->bufferHead = b->next;
    if (b->next) b->next->prev = b->prev;
    else context->bufferTail = b->prev;
}

// A source has let go of the buffer: one whose deletion waited for that goes once no other
// source plays or queues it.
void LetGo(ALCcontext* context, ALBuffer* b)
{
    // The source must have dropped its pointers to the buffer before this call, or BufferInUse
    // still finds it and the buffer stays. After the call the pointer may be dangling.
    if (b == nullptr || !b->deletePending || BufferInUse(context, b)) return;
    Unlink(context, b);
    FreeBuffer(b);
}

// Empties a source's queue and drops its buffer, releasing every buffer that was waiting for it.
void Detach(ALCcontext* context, ALSource* source)
{
    // The queue is noted down first because ClearQueue wipes the links that lead through it. All
    // of the source's references are then gone before the first LetGo, so this source no longer
    // counts as a holder.
    ALBuffer* current = source->currentBuffer;
    std::vector<ALBuffer*> queued;
    for (ALBuffer* q = source->queueHead; q; q = q->queueNext) queued.push_back(q);
    ClearQueue(source);
    source->currentBuffer = nullptr;
    source->offset = 0;
    source->offsetFraction = 0;
    LetGo(context, current);
    // The current buffer is often the queue's head as well. It has been let go above and may be
    // freed, so a second call would read freed memory.
    for (ALBuffer* q : queued)
        if (q != current) LetGo(context, q);
}

// Frees the buffers of an unlisted source whose deletion was waiting for it and that no listed
// source holds.
void ReleaseWaiting(ALCcontext* context, ALSource* source)
{
    // The buffers are collected before any is released, since freeing one would destroy the
    // queueNext needed to reach the next. The current buffer is entered once even when it is also
    // queued.
    std::vector<ALBuffer*> held;
    if (source->currentBuffer) held.push_back(source->currentBuffer);
    for (ALBuffer* q = source->queueHead; q; q = q->queueNext)
        if (q != source->currentBuffer) held.push_back(q);
    for (ALBuffer* b : held) LetGo(context, b);
}

// A float truncated toward zero to an int32, saturating (the largest float distance reads as
// the largest int).
int32_t Trunc(float value)
{
    // The limits are tested before the cast because converting a NaN or an out-of-range float to
    // an integer is undefined. The constant 2147483647 becomes 2147483648 as a float, so every
    // value that passes fits. For example, -2.7 gives -2.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0f) return 2147483647;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A NaN fails both comparisons and so counts as out of range.
bool InRange(float value, float low, float high) { return value >= low && value <= high; }

// offset = value frames, truncated and at most length.
uint32_t FramesFrom(double frames, uint32_t length)
{
    // The test is written as a negation so that a NaN lands here too and gives the length. With a
    // length of 50000, 66150 frames give 50000, and a negative count gives 0 below.
    if (!(frames < static_cast<double>(length))) return length;
    return frames > 0 ? static_cast<uint32_t>(frames) : 0;
}

// The states in which an offset is reported; in the others the offset queries answer 0.
bool PlayingOrPaused(const ALSource* s) { return s->state == AL_PLAYING || s->state == AL_PAUSED; }

}  // namespace

// ---- context and errors ----------------------------------------------------------------------

ALCcontext* alcCreateContext(ALCdevice_struct* device)
{
    // The new context is not current yet: the AL calls reach it only after alcMakeContextCurrent.
    // The device is only pointed at, and alcDestroyContext does not delete it.
    ALCcontext* context = new ALCcontext();
    context->lock = new Mutex("ALC");
    context->device = device;
    return context;
}

bool alcMakeContextCurrent(ALCcontext* context)
{
    g_currentContext.store(context);
    return true;
}

ALCcontext* AL_GetCurrentContext() { return g_currentContext.load(); }

// Runs without the context's lock and deletes that lock at the end, so no other thread may still
// be inside an AL call on this context.
void alcDestroyContext(ALCcontext* context)
{
    if (context == nullptr) return;
    ALCcontext* expected = context;
    // Clears the current pointer only if it is this context; a different current context stays in
    // place.
    g_currentContext.compare_exchange_strong(expected, nullptr);
    // Sources first (their queues point at buffers), then the free stack, then the buffers.
    for (ALSource* s = context->sourceHead; s;) {
        ALSource* next = s->next;
        // Writes to the queued buffers' links, so it has to run while the buffers still exist.
        ClearQueue(s);
        delete s;
        s = next;
    }
    for (ALSource* s = context->freeSources; s;) {
        ALSource* next = s->next;
        delete s;
        s = next;
    }
    // Buffers whose deletion was pending are still in this list and are freed here with the rest.
    for (ALBuffer* b = context->bufferHead; b;) {
        ALBuffer* next = b->next;
        FreeBuffer(b);
        b = next;
    }
    delete context->lock;
    delete context;
}

// The mask is copied into a source by alSourcePlay, so a change affects sources started afterwards
// and not those already playing.
void AL_SetCurrentListenerMask(int32_t mask)
{
    if (ALCcontext* context = g_currentContext.load()) context->currentListenerMask = mask;
}

// Reading resets the cell, so a second call returns AL_NO_ERROR until something new fails on this
// thread. Errors of other threads are not seen here.
int32_t alGetError()
{
    const int32_t code = t_errorCell;
    t_errorCell = AL_NO_ERROR;
    return code;
}

void AL_SetError(int32_t code)
{
    ContextScope scope;
    Raise(scope.context(), code);
}

// Accepts a null context, so callers can pass scope.context() untested. The result is good only
// while the context's lock is held, since another thread could delete the source afterwards. Id 0
// names nothing.
ALSource* ALContext_FindSource(ALCcontext* context, uint32_t id)
{
    if (context == nullptr || id == 0) return nullptr;
    for (ALSource* s = context->sourceHead; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

// A buffer waiting for deletion is passed over, which is what makes its name invalid while its
// record is still listed.
ALBuffer* ALContext_FindBuffer(ALCcontext* context, uint32_t id)
{
    if (context == nullptr || id == 0) return nullptr;
    for (ALBuffer* b = context->bufferHead; b; b = b->next)
        if (b->id == id && !b->deletePending) return b;
    return nullptr;
}

// ---- sources ---------------------------------------------------------------------------------

void alGenSources(int32_t count, uint32_t* ids)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    if (c == nullptr || ids == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        ALSource* s = c->freeSources;
        // The free stack hands back the most recently deleted source first.
        if (s) {
            // A recycled record keeps its id and starts again from the creation defaults.
            c->freeSources = s->next;
            // The id has to be saved, and the stack's next link read, before the assignment below
            // resets the whole record, stale queue pointers included.
            const uint32_t id = s->id;
            *s = ALSource();
            s->id = id;
        } else {
            s = new ALSource();
            s->id = c->nextSourceId++;
        }
        // New sources join at the tail, so the list keeps the order in which they were handed out.
        s->next = nullptr;
        s->prev = c->sourceTail;
        if (c->sourceTail) c->sourceTail->next = s;
        else c->sourceHead = s;
        c->sourceTail = s;
        ids[i] = s->id;
    }
}

void alDeleteSources(int32_t count, const uint32_t* ids)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    if (c == nullptr || ids == nullptr || count <= 0) return;
    bool removed = true;
    // Each pass removes one source and starts again from the head, because the removed record's
    // next then points into the free stack and cannot continue the walk. An id given twice, or one
    // that names no source, simply matches nothing.
    while (removed) {
        removed = false;
        for (ALSource* s = c->sourceHead; s; s = s->next) {
            bool listed = false;
            for (int32_t i = 0; i < count && !listed; ++i) listed = ids[i] == s->id;
            if (!listed) continue;
            // Unlinking comes before ReleaseWaiting, which would otherwise find this very source
            // still holding its buffers and free nothing.
            if (s->prev) s->prev->next = s->next;
            else c->sourceHead = s->next;
            if (s->next) s->next->prev = s->prev;
            else c->sourceTail = s->prev;
            // Its state, buffer and queue stay as they are; a buffer whose deletion waited for
            // this source goes now, or it would never be freed.
            ReleaseWaiting(c, s);
            // The free stack is linked through next alone.
            s->prev = nullptr;
            s->next = c->freeSources;
            c->freeSources = s;
            removed = true;
            break;
        }
    }
}

// An unknown id is ignored without an error. The offset is not touched, so the source keeps the
// position it was paused or set at.
void alSourcePlay(uint32_t id)
{
    ContextScope scope;
    ALSource* s = ALContext_FindSource(scope.context(), id);
    if (s == nullptr) return;
    s->state = AL_PLAYING;
    // The mask is fixed at the moment of starting; AL_SetSourceListenerMask can replace it
    // afterwards, until the next play.
    s->listenerMask = scope.context()->currentListenerMask;
    s->startTime = g_AudioTickTime.load();
    s->justStarted = 1;
    s->framesToMix = 0;
}

void alSourcePause(uint32_t id)
{
    ContextScope scope;
    if (ALSource* s = ALContext_FindSource(scope.context(), id)) s->state = AL_PAUSED;
}

void alSourceStop(uint32_t id)
{
    ContextScope scope;
    ALSource* s = ALContext_FindSource(scope.context(), id);
    if (s == nullptr) return;
    // The whole queue counts as processed, so alSourceUnqueueBuffers can then take back every
    // buffer. The buffers stay queued until it does.
    s->buffersProcessed = s->buffersQueued;
    s->state = AL_STOPPED;
}

void alSourceQueueBuffers(uint32_t id, int32_t count, const uint32_t* ids)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    ALSource* s = ALContext_FindSource(c, id);
    if (s == nullptr || ids == nullptr) return;
    // A stopped source lets go of its own buffer before it becomes a queue: a voice handed out
    // again with its last buffer still set would play that old sound before the queue.
    if (s->queueHead == nullptr && s->currentBuffer && !PlayingOrPaused(s)) Detach(c, s);
    // Ids are handled one at a time: one that is unknown or already queued is skipped, and the
    // others still go in.
    for (int32_t i = 0; i < count; ++i) {
        ALBuffer* b = ALContext_FindBuffer(c, ids[i]);
        if (b == nullptr) continue;
        // A buffer already in a queue is skipped: linked in twice, its queue would loop on itself
        // and emptying or unqueueing it would never end.
        if (BufferQueued(c, b)) continue;
        b->queueNext = nullptr;
        b->queuePrev = s->queueTail;
        if (s->queueTail) s->queueTail->queueNext = b;
        else s->queueHead = b;
        s->queueTail = b;
        s->buffersQueued += 1;
    }
    // A source without a buffer starts at the queue's head. Queueing buffers 5 and 6 on an empty
    // source gives head 5, tail 6, a count of 2 and current buffer 5; a source that has a buffer
    // keeps it.
    if (s->currentBuffer == nullptr) s->currentBuffer = s->queueHead;
}

void alSourceUnqueueBuffers(uint32_t id, int32_t count, uint32_t* ids)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    ALSource* s = ALContext_FindSource(c, id);
    if (s == nullptr || count <= 0) return;
    // All or nothing: with three buffers queued and one processed, asking for two raises the error
    // and removes none.
    if (count > s->buffersProcessed) {
        Raise(c, AL_INVALID_VALUE);
        return;
    }
    // Buffers leave from the head, oldest first. If the queue runs out early, the remaining
    // entries of ids are not written.
    for (int32_t i = 0; i < count && s->queueHead; ++i) {
        ALBuffer* b = s->queueHead;
        s->queueHead = b->queueNext;
        if (s->queueHead) s->queueHead->queuePrev = nullptr;
        else s->queueTail = nullptr;
        b->queueNext = nullptr;
        b->queuePrev = nullptr;
        // The source must not keep pointing at a buffer that LetGo may free below, and while it
        // did, BufferInUse would hold the buffer back.
        if (s->currentBuffer == b) s->currentBuffer = nullptr;
        s->buffersQueued -= 1;
        s->buffersProcessed -= 1;
        // The id is read before LetGo, which may free the record. A buffer already deleted by name
        // still reports its old id here.
        if (ids) ids[i] = b->id;
        LetGo(c, b);
    }
}

// Works in two steps: the first switch picks the allowed range or rejects the parameter, the
// second stores the value. A refused call therefore changes nothing.
void alSourcef(uint32_t id, int32_t param, float value)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    ALSource* s = ALContext_FindSource(c, id);
    if (s == nullptr) return;
    const float kMax = INFINITY;
    // Parameters that set no limit of their own accept zero and up, infinity included. Negative
    // values and NaN are refused for all of them.
    float low = 0, high = kMax;
    switch (param) {
        case AL_CONE_INNER_ANGLE:
        case AL_CONE_OUTER_ANGLE: high = 360.0f; break;
        case AL_MIN_GAIN:
        case AL_MAX_GAIN:
        case AL_CONE_OUTER_GAIN:
        case AL_DOPPLER_FACTOR: high = 1.0f; break;
        case AL_PITCH:
        case AL_GAIN:
        case AL_REFERENCE_DISTANCE:
        case AL_ROLLOFF_FACTOR:
        case AL_MAX_DISTANCE:
        case AL_SEC_OFFSET:
        case AL_SAMPLE_OFFSET:
        case AL_BYTE_OFFSET: break;
        default: Raise(c, AL_INVALID_ENUM); return;
    }
    if (!InRange(value, low, high)) {
        Raise(c, AL_INVALID_VALUE);
        return;
    }
    switch (param) {
        case AL_CONE_INNER_ANGLE: s->coneInnerAngle = value; break;
        case AL_CONE_OUTER_ANGLE: s->coneOuterAngle = value; break;
        // A pitch of 0 passes the range check but is stored as 0.001, so the stored pitch stays
        // above zero.
        case AL_PITCH: s->pitch = value > 0.001f ? value : 0.001f; break;
        case AL_GAIN: s->gain = value; break;
        case AL_MIN_GAIN: s->minGain = value; break;
        case AL_MAX_GAIN: s->maxGain = value; break;
        case AL_REFERENCE_DISTANCE: s->referenceDistance = value; break;
        case AL_ROLLOFF_FACTOR: s->rolloffFactor = value; break;
        case AL_CONE_OUTER_GAIN: s->coneOuterGain = value; break;
        case AL_MAX_DISTANCE: s->maxDistance = value; break;
        case AL_DOPPLER_FACTOR: s->dopplerFactor = value; break;
        // Without a current buffer there is no rate to convert with, and the call has no effect.
        // Half a second at 44100 Hz is frame 22050; a time past the end gives the buffer's length.
        case AL_SEC_OFFSET:
            if (s->currentBuffer)
                s->offset = FramesFrom(static_cast<double>(value) * s->currentBuffer->frequency,
                                       s->currentBuffer->length);
            break;
        case AL_SAMPLE_OFFSET:
            if (s->currentBuffer) s->offset = FramesFrom(value, s->currentBuffer->length);
            break;
        default: break;  // AL_BYTE_OFFSET: accepted, no effect
    }
}

void alSourcei(uint32_t id, int32_t param, int32_t value)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    ALSource* s = ALContext_FindSource(c, id);
    if (s == nullptr) return;
    switch (param) {
        case AL_SOURCE_RELATIVE:
        case AL_LOOPING:
            // Only exactly 0 or 1 is accepted here, unlike AL_SOURCE_UNPANNED, where any nonzero
            // value counts as 1.
            if (value != 0 && value != 1) {
                Raise(c, AL_INVALID_VALUE);
                return;
            }
            if (param == AL_LOOPING) s->looping = static_cast<uint8_t>(value);
            else s->relative = static_cast<uint8_t>(value);
            return;
        case AL_BUFFER:
            // The buffer can be exchanged only before the first play or after a stop; a playing or
            // paused source refuses it.
            if (s->state != AL_INITIAL && s->state != AL_STOPPED) {
                Raise(c, AL_INVALID_VALUE);
                return;
            }
        {
            // The queue and its counts stay as they are; only the buffer of its own changes.
            ALBuffer* old = s->currentBuffer;
            // An id of 0, or one that names no buffer, gives null: the source is left without a
            // buffer and no error is raised.
            s->currentBuffer = ALContext_FindBuffer(c, static_cast<uint32_t>(value));
            s->offset = 0;
            s->offsetFraction = 0;
            if (s->currentBuffer == nullptr) s->buffersProcessed = 0;
            // Released only after the pointer has moved on. If the old buffer is also in a queue,
            // LetGo leaves it alone; setting the same buffer again releases nothing.
            if (old != s->currentBuffer) LetGo(c, old);
            return;
        }
        case AL_DISTANCE_MODEL: s->distanceModel = value; return;
        case AL_SOURCE_UNPANNED: s->unpanned = value != 0 ? 1 : 0; return;
        default: Raise(c, AL_INVALID_ENUM); return;
    }
}

void alSource3f(uint32_t id, int32_t param, float x, float y, float z)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    ALSource* s = ALContext_FindSource(c, id);
    if (s == nullptr) return;
    // An unknown parameter returns from the switch, so the pointer is set by the time it is
    // written through.
    float* target = nullptr;
    switch (param) {
        case AL_POSITION: target = s->position; break;
        case AL_DIRECTION: target = s->direction; break;
        case AL_VELOCITY: target = s->velocity; break;
        default: Raise(c, AL_INVALID_ENUM); return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

// On an error the output is left unwritten, so the caller has to check alGetError before using it.
void alGetSourcef(uint32_t id, int32_t param, float* out)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    ALSource* s = QueriedSource(c, id, out);
    if (s == nullptr) return;
    switch (param) {
        case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return;
        case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return;
        case AL_PITCH: *out = s->pitch; return;
        // This is a different field from the gain that alSourcef stores, so a value just set need
        // not read back the same.
        case AL_GAIN: *out = s->appliedGain; return;
        case AL_MIN_GAIN: *out = s->minGain; return;
        case AL_MAX_GAIN: *out = s->maxGain; return;
        case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return;
        case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return;
        case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return;
        case AL_MAX_DISTANCE: *out = s->maxDistance; return;
        case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; return;
        // Seconds come from the frame offset: 22050 frames at 44100 Hz read as 0.5. The frequency
        // test keeps a buffer without a rate from causing a division by zero.
        case AL_SEC_OFFSET:
            *out = (PlayingOrPaused(s) && s->currentBuffer && s->currentBuffer->frequency > 0)
                       ? static_cast<float>(s->offset) / static_cast<float>(s->currentBuffer->frequency)
                       : 0.0f;
            return;
        case AL_SAMPLE_OFFSET: *out = PlayingOrPaused(s) ? static_cast<float>(s->offset) : 0.0f; return;
        case AL_BYTE_OFFSET: *out = 0.0f; return;
        default: Raise(c, AL_INVALID_ENUM); return;
    }
}

// The integer form of alGetSourcef for the parameters both know: fractions are cut off, so an
// angle of 45.9 reads as 45.
void alGetSourcei(uint32_t id, int32_t param, int32_t* out)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    ALSource* s = QueriedSource(c, id, out);
    if (s == nullptr) return;
    switch (param) {
        case AL_SOURCE_RELATIVE: *out = s->relative; return;
        case AL_CONE_INNER_ANGLE: *out = Trunc(s->coneInnerAngle); return;
        case AL_CONE_OUTER_ANGLE: *out = Trunc(s->coneOuterAngle); return;
        case AL_LOOPING: *out = s->looping; return;
        // Answers whether a buffer is set, as 1 or 0, and not the buffer's id.
        case AL_BUFFER: *out = s->currentBuffer ? 1 : 0; return;
        case AL_SOURCE_STATE: *out = s->state; return;
        case AL_BUFFERS_QUEUED: *out = s->buffersQueued; return;
        case AL_BUFFERS_PROCESSED: *out = s->buffersProcessed; return;
        case AL_REFERENCE_DISTANCE: *out = Trunc(s->referenceDistance); return;
        case AL_ROLLOFF_FACTOR: *out = Trunc(s->rolloffFactor); return;
        case AL_MAX_DISTANCE: *out = Trunc(s->maxDistance); return;
        case AL_SEC_OFFSET:
            *out = (PlayingOrPaused(s) && s->currentBuffer && s->currentBuffer->frequency > 0)
                       ? Trunc(static_cast<float>(s->offset) / static_cast<float>(s->currentBuffer->frequency))
                       : 0;
            return;
        // The offset is unsigned, so one beyond the largest signed value is capped rather than
        // read as negative.
        case AL_SAMPLE_OFFSET:
            *out = PlayingOrPaused(s) ? static_cast<int32_t>(s->offset > INT32_MAX ? INT32_MAX : s->offset) : 0;
            return;
        case AL_BYTE_OFFSET: *out = 0; return;
        case AL_SOURCE_TYPE: *out = s->sourceType; return;
        case AL_DOPPLER_FACTOR: *out = Trunc(s->dopplerFactor); return;
        case AL_DISTANCE_MODEL: *out = s->distanceModel; return;
        default: Raise(c, AL_INVALID_ENUM); return;
    }
}

// Has to follow alSourcePlay to last, since each play overwrites the mask with the context's
// current one.
void AL_SetSourceListenerMask(uint32_t id, int32_t mask)
{
    ContextScope scope;
    if (ALSource* s = ALContext_FindSource(scope.context(), id)) s->listenerMask = mask;
}

void AL_SetSourceBus(uint32_t id, AudioBus* bus)
{
    ContextScope scope;
    if (ALSource* s = ALContext_FindSource(scope.context(), id)) s->bus = bus;
}

void AL_SetSourceLoopPoint(uint32_t id, int32_t which, double seconds)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    ALSource* s = ALContext_FindSource(c, id);
    if (s == nullptr) return;
    if (which != AL_LOOP_START && which != AL_LOOP_END) {
        Raise(c, AL_INVALID_ENUM);
        return;
    }
    // The loop points live in the buffer, not in the source: every source using this buffer shares
    // them, and alBufferData resets them. A source without a current buffer is ignored.
    ALBuffer* b = s->currentBuffer;
    if (b == nullptr) return;
    // Seconds to frames in double precision, truncated to 64 bits and taken as unsigned 32 bits,
    // so a negative time compares as a very large frame.
    const double frames = seconds * static_cast<double>(b->frequency);
    // The range is tested first because casting an oversized double to an integer is undefined.
    int64_t wide = 0;
    if (std::isnan(frames)) wide = 0;
    else if (frames >= 9.2e18) wide = INT64_MAX;
    else if (frames <= -9.2e18) wide = INT64_MIN;
    else wide = static_cast<int64_t>(frames);
    // Keeps the low 32 bits: -0.5 seconds at 44100 Hz is -22050, which becomes 4294945246 and is
    // then clipped by the limits below.
    const uint32_t point = static_cast<uint32_t>(wide);
    if (which == AL_LOOP_START) {
        // The start is held at least one frame before the present end, so the order of calls
        // matters. To move a loop from 0-100 to 500-800 the end must be set first; set first, the
        // start would be clipped to 99.
        const uint32_t end = b->loopEnd != 0 ? b->loopEnd : b->length;
        const uint32_t highest = end > 1 ? end - 1 : 0;
        b->loopStart = point < highest ? point : highest;
    } else {
        // An end of 0 means the whole buffer. Otherwise the end stays at least one frame after the
        // start and within the length: with a start of 200, an end at frame 100 becomes 201.
        uint32_t value = point == 0 ? b->length : point;
        const uint32_t lowest = (b->loopStart + 1 < b->length) ? b->loopStart + 1 : b->length;
        if (value < lowest) value = lowest;
        if (value > b->length) value = b->length;
        b->loopEnd = value;
    }
}

void alDistanceModel(int32_t model)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    if (c == nullptr) return;
    // The range test relies on the model codes being numbered in one run; AL_NONE is tested on its
    // own. A refused model leaves the previous one in force.
    if (model == AL_NONE || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_SCALED)) {
        c->distanceModel = model;
        return;
    }
    Raise(c, AL_INVALID_VALUE);
}

// ---- buffers ---------------------------------------------------------------------------------

void alGenBuffers(int32_t count, uint32_t* ids)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    if (c == nullptr || ids == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        ALBuffer* b = new ALBuffer();
        // Buffer ids come from a counter and, unlike source ids, are not taken from a free stack,
        // so a deleted buffer's name is not handed to the next one.
        b->id = c->nextBufferId++;
        b->prev = c->bufferTail;
        if (c->bufferTail) c->bufferTail->next = b;
        else c->bufferHead = b;
        c->bufferTail = b;
        ids[i] = b->id;
    }
}

void alDeleteBuffers(int32_t count, const uint32_t* ids)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    if (c == nullptr || ids == nullptr || count <= 0) return;
    for (int32_t i = 0; i < count; ++i) {
        // Names already deleted are not found, so an id listed twice is acted on once.
        ALBuffer* b = ALContext_FindBuffer(c, ids[i]);
        if (b == nullptr) continue;
        if (BufferInUse(c, b)) {
            // The name goes now; the record and its samples once no source holds them. Samples
            // the buffer only points at belong to its caller, who may free them once the buffer
            // is deleted: the buffer keeps its own copy for what is left to play.
            if (!(b->flags & ALBUFFER_OWNS_DATA) && b->data && b->size) {
                void* copy = MemoryManager_Alloc(b->size, __FILE__, __LINE__, false);
                std::memcpy(copy, b->data, b->size);
                b->data = copy;
                // From here the copy is the buffer's own, and FreeBuffer releases it with the
                // record.
                b->flags |= ALBUFFER_OWNS_DATA;
            }
            // The record stays in the list, hidden from ALContext_FindBuffer, until the LetGo that
            // finds no source holding it.
            b->deletePending = true;
            continue;
        }
        Unlink(c, b);
        FreeBuffer(b);
    }
}

// The size of one channel's sample, or 0 for an unknown format. Multiplied by ALBuffer_Channels it
// gives the frame size: 2 bytes times 2 channels is 4 for AL_FORMAT_STEREO16.
int32_t ALBuffer_BytesPerSample(int32_t format)
{
    switch (format) {
        case AL_FORMAT_MONO8: case AL_FORMAT_STEREO8: case AL_FORMAT_QUAD8: case AL_FORMAT_51CHN8:
        case AL_FORMAT_61CHN8: case AL_FORMAT_71CHN8: case AL_FORMAT_QUAD8_LOKI: return 1;
        case AL_FORMAT_MONO16: case AL_FORMAT_STEREO16: case AL_FORMAT_QUAD16: case AL_FORMAT_51CHN16:
        case AL_FORMAT_61CHN16: case AL_FORMAT_71CHN16: case AL_FORMAT_QUAD16_LOKI: return 2;
        case AL_FORMAT_QUAD32: case AL_FORMAT_51CHN32: case AL_FORMAT_61CHN32: case AL_FORMAT_71CHN32:
        case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_STEREO_FLOAT32: return 4;
        case AL_FORMAT_MONO_DOUBLE_EXT: case AL_FORMAT_STEREO_DOUBLE_EXT: return 8;
        default: return 0;
    }
}

int32_t ALBuffer_Channels(int32_t format)
{
    switch (format) {
        case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32:
        case AL_FORMAT_MONO_DOUBLE_EXT: return 1;
        case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32:
        case AL_FORMAT_STEREO_DOUBLE_EXT: return 2;
        case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16: case AL_FORMAT_QUAD32: case AL_FORMAT_QUAD8_LOKI:
        case AL_FORMAT_QUAD16_LOKI: return 4;
        case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: return 6;
        case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: return 7;
        case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: return 8;
        default: return 0;
    }
}

void alBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    ALBuffer* b = ALContext_FindBuffer(c, id);
    // An unknown name is reported as AL_INVALID_VALUE here, not as AL_INVALID_NAME as in
    // alGetBufferi.
    if (b == nullptr || size <= 0) {
        Raise(c, AL_INVALID_VALUE);
        return;
    }
    // Only the mono and stereo formats are taken. Each has a nonzero sample size and channel
    // count, so the remainder by frameSize below cannot divide by zero.
    switch (format) {
        case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16:
        case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_MONO_DOUBLE_EXT:
        case AL_FORMAT_STEREO_DOUBLE_EXT: break;
        default: Raise(c, AL_INVALID_ENUM); return;
    }
    const int32_t frameSize = ALBuffer_BytesPerSample(format) * ALBuffer_Channels(format);
    // Null data would leave the mixer reading through a null pointer; a buffer under a source
    // would have its frames change while the mixer reads them.
    if (size % frameSize != 0 || data == nullptr || BufferInUse(c, b)) {
        Raise(c, AL_INVALID_VALUE);
        return;
    }
    // The samples are not copied. The caller must keep them in place until the buffer is deleted,
    // or hand them over with AL_SetBufferOwnsData.
    b->data = data;
    b->size = static_cast<uint32_t>(size);
    b->format = format;
    b->frequency = frequency;
    // The length counts frames, not bytes or single samples: 176400 bytes of 16-bit stereo make
    // 44100. The loop then covers the whole buffer.
    b->length = static_cast<uint32_t>(size / frameSize);
    b->loopEnd = b->length;
    b->loopStart = 0;
}

void alGetBufferi(uint32_t id, int32_t param, int32_t* out)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    if (out == nullptr) {
        Raise(c, AL_INVALID_VALUE);
        return;
    }
    ALBuffer* b = ALContext_FindBuffer(c, id);
    if (b == nullptr) {
        Raise(c, AL_INVALID_NAME);
        return;
    }
    switch (param) {
        case AL_FREQUENCY: *out = b->frequency; return;
        case AL_BITS: *out = ALBuffer_BytesPerSample(b->format) * 8; return;
        case AL_CHANNELS: *out = ALBuffer_Channels(b->format); return;
        case AL_SIZE: *out = static_cast<int32_t>(b->size); return;
        default: Raise(c, AL_INVALID_ENUM); return;
    }
}

// A buffer waiting for deletion answers false, although its record may still be playing.
bool alIsBuffer(uint32_t id)
{
    if (g_currentContext.load() == nullptr) return false;
    ContextScope scope;
    return ALContext_FindBuffer(scope.context(), id) != nullptr;
}

// FreeBuffer will hand the samples to MemoryManager_Free, so they must come from that allocator
// and the caller must not free them.
void AL_SetBufferOwnsData(uint32_t id)
{
    ContextScope scope;
    if (ALBuffer* b = ALContext_FindBuffer(scope.context(), id)) b->flags |= ALBUFFER_OWNS_DATA;
}

void AL_SetBufferName(uint32_t id, const char* name)
{
    ContextScope scope;
    ALBuffer* b = ALContext_FindBuffer(scope.context(), id);
    if (b == nullptr) return;
    // The buffer keeps its own copy of the name, so the caller's string may go afterwards; a null
    // name just removes the old one.
    MemoryManager_Free(b->name);
    b->name = name ? MemoryManager_StrDup(name) : nullptr;
}

// ---- listener and configuration --------------------------------------------------------------

void alListener3f(int32_t param, float x, float y, float z)
{
    // alListenerfv calls this while it already holds the lock, so the same thread locks it a
    // second time. This relies on Mutex allowing that.
    ContextScope scope;
    ALCcontext* c = scope.context();
    if (c == nullptr) return;
    float* target = nullptr;
    if (param == AL_POSITION) target = c->listenerPosition;
    else if (param == AL_VELOCITY) target = c->listenerVelocity;
    else {
        Raise(c, AL_INVALID_ENUM);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void alListenerf(int32_t param, float value)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    if (c == nullptr) return;
    if (param != AL_GAIN) {
        Raise(c, AL_INVALID_ENUM);
        return;
    }
    // Written as a negation so that a NaN is refused along with negative values. There is no upper
    // limit.
    if (!(value >= 0.0f)) {
        Raise(c, AL_INVALID_VALUE);
        return;
    }
    c->listenerGain = value;
}

// The number of floats read depends on the parameter: three for position and velocity, one for
// gain and six for orientation, the forward vector before the up vector.
void alListenerfv(int32_t param, const float* values)
{
    ContextScope scope;
    ALCcontext* c = scope.context();
    if (c == nullptr) return;
    switch (param) {
        case AL_POSITION:
        case AL_VELOCITY: alListener3f(param, values[0], values[1], values[2]); return;
        case AL_GAIN: alListenerf(AL_GAIN, values[0]); return;
        case AL_ORIENTATION:
            std::memcpy(c->listenerAt, values, 3 * sizeof(float));
            std::memcpy(c->listenerUp, values + 3, 3 * sizeof(float));
            return;
        default: Raise(c, AL_INVALID_ENUM); return;
    }
}

// The first two arguments are ignored, so the caller gets back the very pointer it passed as
// fallback.
const char* AL_ConfigString(const char*, const char*, const char* fallback) { return fallback; }
int32_t AL_ConfigInt(const char*, const char*, int32_t fallback) { return fallback; }
