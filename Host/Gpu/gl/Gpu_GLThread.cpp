// The device thread (see Gpu_GLThread.h). The engine's side records each call as a command and
// hands the recorded ones to the thread at every draw and whenever some have gathered; calls
// that answer from GL hand everything over and wait for their answer. A present hands the
// frame over and waits only for the frame before it, so one frame is drawn while the next is
// made. Data the engine passes by pointer is copied into the command; a map gives the engine
// memory of the front's own, copied into the buffer on the thread when it is unmapped.
#include "Host/Gpu/gl/Gpu_GLThread.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gpu::gl {

namespace {

// Commands gathered before they are handed over unasked: enough that handing over costs
// little beside them, few enough that the thread starts early on a long frame.
constexpr size_t kHandOverCommands = 64;

struct Command {
    virtual ~Command() = default;
    virtual void Run(Device&) = 0;
};

template <class F>
struct CommandOf final : Command {
    F f;
    explicit CommandOf(F&& g) : f(std::move(g)) {}
    void Run(Device& d) override { f(d); }
};

// Commands laid out one after another in blocks of memory the list keeps: once its blocks are
// there, recording a command allocates nothing beyond what the command itself holds.
class CommandList {
public:
    CommandList() = default;
    CommandList(CommandList&& o) noexcept { *this = std::move(o); }
    CommandList& operator=(CommandList&& o) noexcept
    {
        if (this != &o) {
            Clear();
            blocks_ = std::exchange(o.blocks_, {});
            commands_ = std::exchange(o.commands_, {});
            current_ = std::exchange(o.current_, 0);
        }
        return *this;
    }
    ~CommandList() { Clear(); }

    template <class F>
    void Add(F&& f)
    {
        using C = CommandOf<std::decay_t<F>>;
        static_assert(alignof(C) <= alignof(std::max_align_t));
        // Room for the pointer first, so that a command made is always listed (and destroyed).
        if (commands_.size() == commands_.capacity()) commands_.reserve(std::max<size_t>(64, 2 * commands_.capacity()));
        commands_.push_back(new (Place(sizeof(C), alignof(C))) C(std::forward<F>(f)));
    }
    size_t size() const { return commands_.size(); }
    bool empty() const { return commands_.empty(); }

    // Runs the commands in the order they were added, then destroys them; the memory stays.
    void Run(Device& d)
    {
        for (Command* c : commands_) c->Run(d);
        Clear();
    }

private:
    static constexpr size_t kBlockBytes = 16384;
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        size_t capacity = 0, used = 0;
    };

    void Clear()
    {
        for (Command* c : commands_) c->~Command();
        commands_.clear();
        for (Block& b : blocks_) b.used = 0;
        current_ = 0;
    }

    // size bytes at an offset of the given alignment in the current block, else in the next one
    // (made when there is none, at least as large as they need).
    void* Place(size_t size, size_t align)
    {
        for (;; ++current_) {
            if (current_ == blocks_.size()) {
                const size_t capacity = std::max(kBlockBytes, size);
                blocks_.push_back(Block{std::make_unique_for_overwrite<std::byte[]>(capacity), capacity, 0});
            }
            Block& b = blocks_[current_];
            const size_t at = (b.used + align - 1) / align * align;
            if (at <= b.capacity && size <= b.capacity - at) {
                b.used = at + size;
                return b.bytes.get() + at;
            }
        }
    }

    std::vector<Block> blocks_;
    std::vector<Command*> commands_;  // in blocks_, in the order added
    size_t current_ = 0;              // the block commands are added to
};

class ThreadedDevice;
// The live devices, kept past static destruction (a device may be freed there).
std::mutex& LiveMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::vector<ThreadedDevice*>& Live()
{
    static auto* live = new std::vector<ThreadedDevice*>;
    return *live;
}

class ThreadedDevice final : public Device {
public:
    ThreadedDevice(std::unique_ptr<Device> inner, SDL_Window* window, SDL_GLContext context)
        : inner_(std::move(inner)), caps_(inner_->caps()), window_(window), context_(context)
    {
        inner_->backBufferSize(&drawableW_, &drawableH_);
        thread_ = std::thread([this] { Run(); });
        std::lock_guard<std::mutex> live(LiveMutex());
        Live().push_back(this);
        // At exit the threads stop before the driver's own exit handlers run (they were
        // registered earlier, with the first context): calls made after that are made on the
        // calling thread.
        static const bool stopsAtExit = std::atexit(StopDeviceThreads) == 0;
        (void)stopsAtExit;
    }

    ~ThreadedDevice() override
    {
        {
            std::lock_guard<std::mutex> live(LiveMutex());
            Live().erase(std::find(Live().begin(), Live().end(), this));
        }
        Stop();
        // The device makes its context current on this thread to free its objects.
        inner_.reset();
    }

    // Ends the thread once it has made every call handed to it; later calls are made on the
    // calling thread.
    void Stop()
    {
        if (!thread_.joinable()) return;
        HandOver();
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        SDL_GL_MakeCurrent(window_, context_);
    }

    // Waits until the thread has made every call handed over so far.
    void Finish()
    {
        Call([](Device&) {});
    }

    // Calls that touch no GL: answered on the caller's side from what does not change.
    const Caps& caps() const override { return caps_; }
    Adapter adapter() const override { return inner_->adapter(); }
    Output output() const override { return inner_->output(); }
    void* native(int which) const override { return inner_->native(which); }
    void backBufferSize(int* w, int* h) const override { const_cast<ThreadedDevice*>(this)->ObserveBackBuffer(w, h); }
    Result setFullscreen(bool on) override { return inner_->setFullscreen(on); }
    bool waitForVBlank() override { return inner_->waitForVBlank(); }
    Result lost() const override { return inner_->lost(); }
    const TextureDesc& describe(const Texture* t) const override { return inner_->describe(t); }
    const Reflection& reflect(const Program* p) const override { return inner_->reflect(p); }

    // Calls that answer from GL.
    int msaaLevels(Format f, int samples) const override
    {
        int levels = 0;
        const_cast<ThreadedDevice*>(this)->Call([&](Device& d) { levels = d.msaaLevels(f, samples); });
        return levels;
    }
    Texture* createTexture(const TextureDesc& desc, Result* why) override
    {
        ObserveBackBuffer(nullptr, nullptr);
        Texture* t = nullptr;
        Call([&](Device& d) { t = d.createTexture(desc, why); });
        return t;
    }
    Buffer* createVertexBuffer(uint32_t bytes, bool cpuWrite, Result* why) override
    {
        Buffer* b = nullptr;
        Call([&](Device& d) { b = d.createVertexBuffer(bytes, cpuWrite, why); });
        return b;
    }
    Program* createProgram(std::string_view vs, std::string_view fs, int* failedStage, std::string* log) override
    {
        Program* p = nullptr;
        Call([&](Device& d) { p = d.createProgram(vs, fs, failedStage, log); });
        return p;
    }
    Layout* createLayout(Program* p, std::span<const Element> elements, uint32_t stride) override
    {
        Layout* l = nullptr;
        Call([&](Device& d) { l = d.createLayout(p, elements, stride); });
        return l;
    }
    bool read(Texture* t, Rect r, void* out, size_t outBytes, uint32_t rowPitch) override
    {
        bool ok = false;
        Call([&](Device& d) { ok = d.read(t, r, out, outBytes, rowPitch); });
        return ok;
    }
    bool readRGBA8(Texture* t, Rect r, std::vector<uint8_t>& out) override
    {
        bool ok = false;
        Call([&](Device& d) { ok = d.readRGBA8(t, r, out); });
        return ok;
    }

    // Calls whose answer the caller's side knows.
    Result resize(int w, int h) override
    {
        ObserveBackBuffer(nullptr, nullptr);
        Post([w, h](Device& d) { d.resize(w, h); });
        return Result::Ok;
    }
    Result present(int interval) override
    {
        ObserveBackBuffer(nullptr, nullptr);
        const uint64_t frame = ++presents_;
        Post([this, interval, frame](Device& d) {
            d.present(interval);
            {
                std::lock_guard<std::mutex> l(m_);
                presented_ = frame;
            }
            done_.notify_all();
        });
        HandOver();
        // One frame in flight: the one before this has been presented.
        std::unique_lock<std::mutex> l(m_);
        done_.wait(l, [&] { return presented_ + 1 >= frame; });
        return Result::Ok;
    }
    void flush() override
    {
        Post([](Device& d) { d.flush(); });
        HandOver();
    }
    Result upload(Texture* t, int mip, Rect r, const void* data, size_t bytes, uint32_t rowPitch) override
    {
        const size_t extent = UploadExtent(t, mip, r, data, bytes, rowPitch);
        if (extent == 0) return Result::InvalidArg;
        const auto* from = static_cast<const uint8_t*>(data);
        Post([t, mip, r, rowPitch, copy = std::vector<uint8_t>(from, from + extent)](Device& d) {
            d.upload(t, mip, r, copy.data(), copy.size(), rowPitch);
        });
        return Result::Ok;
    }
    void resolve(Texture* t) override
    {
        Post([t](Device& d) { d.resolve(t); });
    }
    bool copyToBackBuffer(Texture* t) override
    {
        int w = 0, h = 0;
        ObserveBackBuffer(&w, &h);
        const BackBufferCopy kind = BackBufferCopyOf(t, TextureTarget(), w, h);
        if (kind == BackBufferCopy::Refused) return false;
        if (kind == BackBufferCopy::Copy) {
            Post([t](Device& d) { d.copyToBackBuffer(t); });
            HandOver();
        }
        return true;
    }
    bool copyToTarget(Texture* t) override
    {
        if (!TextureTarget()) return copyToBackBuffer(t);
        if (!TargetCopyQualifies(t, {targets_[0], targets_[1], targets_[2], targets_[3]})) return false;
        Post([t](Device& d) { d.copyToTarget(t); });
        HandOver();
        return true;
    }
    void* map(Buffer* b, MapMode mode, uint32_t offset, uint32_t bytes) override
    {
        const uint32_t size = BufferBytes(b);
        if (!b || mapped_.count(b) || bytes == 0 || offset > size || bytes > size - offset) return nullptr;
        Staging& s = mapped_[b];
        s.block = Spare(bytes);
        s.bytes = bytes;
        s.mode = mode;
        s.offset = offset;
        return s.block.data.get();
    }
    void unmap(Buffer* b) override
    {
        auto it = mapped_.find(b);
        if (it == mapped_.end()) return;
        Post([this, b, s = std::move(it->second)](Device& d) mutable {
            if (void* p = d.map(b, s.mode, s.offset, s.bytes)) {
                std::memcpy(p, s.block.data.get(), s.bytes);
                d.unmap(b);
            }
            GiveBack(std::move(s.block));
        });
        mapped_.erase(it);
    }
    Result update(Buffer* b, const void* data, uint32_t bytes) override
    {
        if (!b || !data || mapped_.count(b)) return Result::InvalidArg;
        const auto* from = static_cast<const uint8_t*>(data);
        const uint32_t n = std::min(bytes, BufferBytes(b));
        Post([b, copy = std::vector<uint8_t>(from, from + n)](Device& d) {
            d.update(b, copy.data(), static_cast<uint32_t>(copy.size()));
        });
        return Result::Ok;
    }
    void uploadUniform(Program* p, int index, const uint8_t* block) override
    {
        if (!p || !block) return;
        const Reflection& refl = inner_->reflect(p);
        if (index < 0 || static_cast<size_t>(index) >= refl.uniforms.size()) return;
        // The uniform's own bytes, at its place in a block of the program's size.
        const Uniform& u = refl.uniforms[static_cast<size_t>(index)];
        std::vector<uint8_t> copy(refl.blockBytes);
        if (u.offset < copy.size()) std::memcpy(copy.data() + u.offset, block + u.offset, std::min<size_t>(u.size, copy.size() - u.offset));
        Post([p, index, copy = std::move(copy)](Device& d) { d.uploadUniform(p, index, copy.data()); });
    }
    void destroy(Texture* t) override
    {
        if (!t) return;
        // As the device forgets a bound target: the back buffer is bound again.
        if (std::find(targets_.begin(), targets_.end(), t) != targets_.end()) targets_ = {};
        Post([t](Device& d) { d.destroy(t); });
    }
    void destroy(Buffer* b) override
    {
        mapped_.erase(b);
        Post([b](Device& d) { d.destroy(b); });
    }
    void destroy(Program* p) override
    {
        Post([p](Device& d) { d.destroy(p); });
    }
    void destroy(Layout* l) override
    {
        Post([l](Device& d) { d.destroy(l); });
    }

    bool setTargets(Texture* const colour[4], Texture* depthOf) override
    {
        ObserveBackBuffer(nullptr, nullptr);
        std::array<Texture*, 5> key{colour[0], colour[1], colour[2], colour[3], depthOf};
        const int outcome = TargetsOutcomeOf(key);
        if (outcome == 0) return false;
        std::array<Texture*, 5> asked{colour[0], colour[1], colour[2], colour[3], depthOf};
        bool bound = true;
        if (outcome == 1) {
            Post([asked](Device& d) { d.setTargets(asked.data(), asked[4]); });
        } else {
            Call([&](Device& d) { bound = d.setTargets(asked.data(), asked[4]); });
        }
        if (bound) targets_ = key;
        return bound;
    }
    void setViewport(Rect r) override
    {
        Post([r](Device& d) { d.setViewport(r); });
    }
    void setScissor(Rect r) override
    {
        Post([r](Device& d) { d.setScissor(r); });
    }
    void setBlend(const BlendDesc& b) override
    {
        Post([b](Device& d) { d.setBlend(b); });
    }
    void setDepth(const DepthDesc& s) override
    {
        Post([s](Device& d) { d.setDepth(s); });
    }
    void setRaster(const RasterDesc& r) override
    {
        Post([r](Device& d) { d.setRaster(r); });
    }
    void setSampler(int stage, const SamplerDesc& s) override
    {
        Post([stage, s](Device& d) { d.setSampler(stage, s); });
    }
    void setTexture(int stage, Texture* t) override
    {
        Post([stage, t](Device& d) { d.setTexture(stage, t); });
    }
    void setProgram(Program* p) override
    {
        Post([p](Device& d) { d.setProgram(p); });
    }
    void setInput(Layout* l, Buffer* b, uint32_t byteOffset) override
    {
        Post([l, b, byteOffset](Device& d) { d.setInput(l, b, byteOffset); });
    }
    void setAlphaFromTexture(bool on) override
    {
        Post([on](Device& d) { d.setAlphaFromTexture(on); });
    }
    void draw(Topology topology, uint32_t count) override
    {
        Post([topology, count](Device& d) { d.draw(topology, count); });
        HandOver();
    }
    void clear(const float* rgba, bool depthStencil, float depth, uint8_t stencil) override
    {
        std::array<float, 4> colour{};
        if (rgba) std::copy(rgba, rgba + 4, colour.begin());
        Post([colour, given = rgba != nullptr, depthStencil, depth, stencil](Device& d) {
            d.clear(given ? colour.data() : nullptr, depthStencil, depth, stencil);
        });
    }

private:
    // Memory the front hands out for a map. It goes to the thread with the unmap and comes back
    // (GiveBack) once the thread has copied it into the buffer. Like the bytes of a map of the
    // device itself, its bytes are whatever they were until the engine writes them: not cleared.
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        uint32_t capacity = 0;
    };
    struct Staging {
        Block block;
        uint32_t bytes = 0;  // of block, mapped
        MapMode mode = MapMode::Discard;
        uint32_t offset = 0;
    };
    // Blocks kept for later maps: enough for the batches of a frame and of the one in flight.
    static constexpr size_t kSpareBlocks = 8;
    // Command lists kept for recording: a frame hands over several.
    static constexpr size_t kSpareLists = 8;

    // The window's drawable as the caller sees it now; the calls made from here on are made at
    // that size on the thread too.
    void ObserveBackBuffer(int* w, int* h)
    {
        int bw = 0, bh = 0;
        SDL_GL_GetDrawableSize(window_, &bw, &bh);
        if (bw != drawableW_ || bh != drawableH_) {
            drawableW_ = bw;
            drawableH_ = bh;
            Post([bw, bh](Device& d) { NoteBackBufferSize(d, bw, bh); });
        }
        if (w) *w = bw;
        if (h) *h = bh;
    }

    // A texture is bound as a colour target (else the back buffer is).
    bool TextureTarget() const { return targets_[0] || targets_[1] || targets_[2] || targets_[3]; }

    template <class F>
    void Post(F&& f)
    {
        recorded_.Add(std::forward<F>(f));
        if (recorded_.size() >= kHandOverCommands) HandOver();
    }

    void HandOver()
    {
        if (recorded_.empty()) return;
        if (!thread_.joinable()) {
            recorded_.Run(*inner_);
            return;
        }
        {
            std::lock_guard<std::mutex> l(m_);
            queue_.push_back(std::move(recorded_));
            // The next commands go into a list the thread has run, whose memory is there already.
            if (!spareLists_.empty()) {
                recorded_ = std::move(spareLists_.back());
                spareLists_.pop_back();
            }
        }
        wake_.notify_one();
    }

    // Runs f on the thread after everything recorded before it, and waits for it.
    template <class F>
    void Call(F&& f)
    {
        bool finished = false;
        Post([&](Device& d) {
            f(d);
            {
                std::lock_guard<std::mutex> l(m_);
                finished = true;
            }
            done_.notify_all();
        });
        HandOver();
        std::unique_lock<std::mutex> l(m_);
        done_.wait(l, [&] { return finished; });
    }

    static void StopDeviceThreads()
    {
        std::lock_guard<std::mutex> live(LiveMutex());
        for (ThreadedDevice* d : Live()) d->Stop();
    }

    void Run()
    {
        SDL_GL_MakeCurrent(window_, context_);
        std::vector<CommandList> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m_);
                // The lists run last time go back to the front, empty.
                for (CommandList& c : batch)
                    if (spareLists_.size() < kSpareLists) spareLists_.push_back(std::move(c));
                batch.clear();
                wake_.wait(l, [&] { return stop_ || !queue_.empty(); });
                if (queue_.empty()) break;
                batch.swap(queue_);
            }
            for (CommandList& c : batch) c.Run(*inner_);
        }
        SDL_GL_MakeCurrent(window_, nullptr);
        SDL_TLSCleanup();  // what SDL keeps for this thread (its current context, its error text)
    }

    // The smallest spare block that holds bytes, else a new one.
    Block Spare(uint32_t bytes)
    {
        {
            std::lock_guard<std::mutex> l(m_);
            auto best = spare_.end();
            for (auto it = spare_.begin(); it != spare_.end(); ++it)
                if (it->capacity >= bytes && (best == spare_.end() || it->capacity < best->capacity)) best = it;
            if (best != spare_.end()) {
                Block b = std::move(*best);
                if (best != spare_.end() - 1) *best = std::move(spare_.back());
                spare_.pop_back();
                return b;
            }
        }
        // Made a power of two in size (from 4 KiB), so that maps of sizes near it take it again.
        const uint64_t rounded = std::bit_ceil(std::max<uint64_t>(bytes, 4096));
        const auto capacity = static_cast<uint32_t>(std::min<uint64_t>(rounded, UINT32_MAX));
        return Block{std::make_unique_for_overwrite<uint8_t[]>(capacity), capacity};
    }

    // Keeps a block the thread is done with; with the spares full, the smallest one goes.
    void GiveBack(Block b)
    {
        std::lock_guard<std::mutex> l(m_);
        if (spare_.size() < kSpareBlocks) {
            spare_.push_back(std::move(b));
            return;
        }
        auto smallest = std::min_element(spare_.begin(), spare_.end(), [](const Block& x, const Block& y) { return x.capacity < y.capacity; });
        if (smallest->capacity < b.capacity) std::swap(*smallest, b);
        // b, the smallest of them, is freed here, on the thread.
    }

    std::unique_ptr<Device> inner_;
    const Caps caps_;
    SDL_Window* window_;
    SDL_GLContext context_;

    // The caller's side.
    CommandList recorded_;
    std::unordered_map<Buffer*, Staging> mapped_;
    std::array<Texture*, 5> targets_{};  // as the device binds them (see TargetsOutcomeOf)
    uint64_t presents_ = 0;
    int drawableW_ = 0, drawableH_ = 0;  // the size the thread's calls are made at

    // Shared with the thread, under m_.
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::vector<CommandList> queue_;
    std::vector<CommandList> spareLists_;  // run by the thread, for the front to record into
    std::vector<Block> spare_;
    uint64_t presented_ = 0;
    bool stop_ = false;

    std::thread thread_;
};

}  // namespace

std::unique_ptr<Device> OnThreadOfItsOwn(std::unique_ptr<Device> device, SDL_Window* window, SDL_GLContext context)
{
    SDL_GL_MakeCurrent(window, nullptr);
    return std::make_unique<ThreadedDevice>(std::move(device), window, context);
}

void FinishDeviceThreads()
{
    std::lock_guard<std::mutex> live(LiveMutex());
    for (ThreadedDevice* d : Live()) d->Finish();
}

}  // namespace gpu::gl
