// The sprite scene's frame as bare OpenGL calls, no engine: what the driver must do for the
// engine's frame, timed the same way, so that the engine's rate can be set beside the rate of
// the drawing alone. Each frame clears a 1280 x 720 texture (the application surface), draws N
// moving 32 x 32 sprites into it with alpha blending, batched and cut as the engine does for a
// software rasterizer, waits for the texture's drawing as the engine does before it samples a
// texture it drew into (awake, yielding, while the last such wait was under 2 ms), draws the
// texture into the window, swaps and flushes. The window is fitted to the display as the
// engine fits it (narrowed to the display's width, 30 pixels of frame kept free below).
// Options: --step-us U spends U microseconds of the main thread on each frame before drawing
// (the game's own work, such as its Step events); --thread makes every OpenGL call on a thread
// of its own, frame N drawn while frame N + 1's work runs. Prints
// "sprites_bench <N> fps <frames per second>" over 300 frames.
//
//   sprites_frame <N> [--step-us U] [--thread]
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kSurfaceW = 1280, kSurfaceH = 720, kSize = 32, kFrames = 300;
// As the engine batches and hands over its vertices: batches of at most 16,380 vertices (whole
// quads), drawn in pieces of eight quads, a batch of 4,096 vertices or more handed to the
// rasterizer at once.
constexpr int kBatch = 16380, kPiece = 48, kHandOver = 4096;

struct Vertex {
    float x, y, z;
    uint8_t colour[4];
    float u, v;
};

const char kVertexShader[] =
    "#version 330 core\n"
    "uniform mat4 projection;\n"
    "in vec3 in_Position; in vec4 in_Colour; in vec2 in_TextureCoord;\n"
    "out vec2 v_TexCoord;\n"
    "void main() { gl_Position = projection * vec4(in_Position, 1.0); v_TexCoord = in_TextureCoord; }\n";
const char kFragmentShader[] =
    "#version 330 core\n"
    "uniform sampler2D image;\n"
    "in vec2 v_TexCoord;\n"
    "layout(location = 0) out vec4 colour;\n"
    "void main() { colour = texture(image, v_TexCoord); }\n";

GLuint MakeProgram()
{
    auto stage = [&](GLenum kind, const char* text) {
        const GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    };
    const GLuint p = glCreateProgram();
    glAttachShader(p, stage(GL_VERTEX_SHADER, kVertexShader));
    glAttachShader(p, stage(GL_FRAGMENT_SHADER, kFragmentShader));
    glBindAttribLocation(p, 0, "in_Position");
    glBindAttribLocation(p, 1, "in_Colour");
    glBindAttribLocation(p, 2, "in_TextureCoord");
    glLinkProgram(p);
    GLint linked = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &linked);
    return linked ? p : 0;
}

GLuint MakeTexture(int w, int h, const void* pixels)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // BGRA: a software rasterizer's own order, as the device layer keeps 8-bit colour there.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    return t;
}

// Pixels (0, 0) to (w, h), y down; flipped for a texture target, whose rows GL keeps bottom up.
void Ortho(float m[16], float w, float h, bool flip)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = 2 / w;
    m[5] = flip ? 2 / h : -2 / h;
    m[10] = 1;
    m[12] = -1;
    m[13] = flip ? -1 : 1;
    m[15] = 1;
}

void Quad(std::vector<Vertex>& out, float x, float y, float w, float h, float v0, float v1)
{
    const Vertex a{x, y, 0, {255, 255, 255, 255}, 0, v0}, b{x + w, y, 0, {255, 255, 255, 255}, 1, v0},
        c{x, y + h, 0, {255, 255, 255, 255}, 0, v1}, d{x + w, y + h, 0, {255, 255, 255, 255}, 1, v1};
    out.insert(out.end(), {a, b, c, b, d, c});
}

struct Frame {
    GLuint program, sprite, surface, framebuffer, vertices;
    GLint projection;
    int windowW, windowH;
    SDL_Window* window;
    std::vector<Vertex> copy;

    std::chrono::steady_clock::duration lastWait{};

    void AwaitSurface()
    {
        GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        const auto start = std::chrono::steady_clock::now();
        GLenum state = glClientWaitSync(done, 0, 0);
        if (lastWait < std::chrono::milliseconds(2))
            while (state == GL_TIMEOUT_EXPIRED && std::chrono::steady_clock::now() < start + std::chrono::milliseconds(2)) {
                std::this_thread::yield();
                state = glClientWaitSync(done, 0, 0);
            }
        if (state == GL_TIMEOUT_EXPIRED) glClientWaitSync(done, 0, 10'000'000'000);
        lastWait = std::chrono::steady_clock::now() - start;
        glDeleteSync(done);
    }

    void Draw(const std::vector<Vertex>& sprites)
    {
        float m[16];
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, kSurfaceW, kSurfaceH);
        glDisable(GL_BLEND);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(program);
        Ortho(m, kSurfaceW, kSurfaceH, true);
        glUniformMatrix4fv(projection, 1, GL_FALSE, m);
        glBindTexture(GL_TEXTURE_2D, sprite);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        const int total = static_cast<int>(sprites.size());
        for (int start = 0; start < total; start += kBatch) {
            const int count = std::min(kBatch, total - start);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(Vertex)), sprites.data() + start, GL_STREAM_DRAW);
            for (int first = 0; first < count; first += kPiece) glDrawArrays(GL_TRIANGLES, first, std::min(kPiece, count - first));
            if (count >= kHandOver) glFlush();
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, windowW, windowH);
        glDisable(GL_BLEND);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(copy.size() * sizeof(Vertex)), copy.data(), GL_STREAM_DRAW);
        Ortho(m, static_cast<float>(windowW), static_cast<float>(windowH), false);
        glUniformMatrix4fv(projection, 1, GL_FALSE, m);
        AwaitSurface();
        glBindTexture(GL_TEXTURE_2D, surface);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        SDL_GL_SwapWindow(window);
        glFlush();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(0, std::atoi(argv[1])) : 1000;
    int stepUs = 0;
    bool threaded = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--thread") == 0) threaded = true;
        else if (std::strcmp(argv[i], "--step-us") == 0 && i + 1 < argc) stepUs = std::max(0, std::atoi(argv[++i]));
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "sprites_frame: %s\n", SDL_GetError());
        return 1;
    }
    int windowW = kSurfaceW, windowH = kSurfaceH;
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
        if (desktop.w > 0 && windowW > desktop.w) windowW = desktop.w;
        if (desktop.h > 30 && windowH > desktop.h - 30) windowH = desktop.h - 30;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* window = SDL_CreateWindow("sprites_frame", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowW, windowH, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::fprintf(stderr, "sprites_frame: no OpenGL 3.3 context: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(0);

    const GLuint program = MakeProgram();
    if (!program) {
        std::fprintf(stderr, "sprites_frame: the shaders did not link\n");
        return 1;
    }
    const std::vector<uint32_t> orange(kSize * kSize, 0xFFF0A028u);  // BGRA 240, 160, 40, opaque
    Frame frame{program, MakeTexture(kSize, kSize, orange.data()), MakeTexture(kSurfaceW, kSurfaceH, nullptr), 0, 0,
                glGetUniformLocation(program, "projection"), windowW, windowH, window, {}};
    glGenFramebuffers(1, &frame.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.surface, 0);
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &frame.vertices);
    glBindBuffer(GL_ARRAY_BUFFER, frame.vertices);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(12));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(16));
    for (GLuint a = 0; a < 3; ++a) glEnableVertexAttribArray(a);
    Quad(frame.copy, 0, 0, static_cast<float>(windowW), static_cast<float>(windowH), 1, 0);

    // The scene's motion: speed 1 + k mod 5 across, 1 + k mod 3 down, turned back at the edges.
    std::vector<float> xs(count), ys(count), dxs(count), dys(count);
    for (int k = 0; k < count; ++k) {
        xs[k] = static_cast<float>((k * 37) % (kSurfaceW - kSize));
        ys[k] = static_cast<float>((k * 53) % (kSurfaceH - kSize));
        dxs[k] = static_cast<float>(1 + k % 5);
        dys[k] = static_cast<float>(1 + k % 3);
    }

    // With --thread the OpenGL thread takes each frame's vertices from a one-frame slot.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Vertex> slot;
    bool full = false, done = false;
    std::thread drawer;
    if (threaded) {
        SDL_GL_MakeCurrent(window, nullptr);
        drawer = std::thread([&] {
            SDL_GL_MakeCurrent(window, context);
            std::vector<Vertex> mine;
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return full || done; });
                    if (!full) break;
                    mine.swap(slot);
                    full = false;
                }
                changed.notify_all();
                frame.Draw(mine);
            }
            glFinish();
            SDL_GL_MakeCurrent(window, nullptr);
        });
    }

    using Clock = std::chrono::steady_clock;
    Clock::time_point started = Clock::now();
    std::vector<Vertex> sprites;
    for (int f = 0; f <= kFrames; ++f) {
        if (f == 1) started = Clock::now();
        for (int k = 0; k < count; ++k) {
            const float x = xs[k] + dxs[k], y = ys[k] + dys[k];
            if (x < 0 || x > kSurfaceW - kSize) dxs[k] = -dxs[k];
            if (y < 0 || y > kSurfaceH - kSize) dys[k] = -dys[k];
            xs[k] = x;
            ys[k] = y;
        }
        const Clock::time_point stepEnd = Clock::now() + std::chrono::microseconds(stepUs);
        while (Clock::now() < stepEnd) {
        }
        sprites.clear();
        for (int k = 0; k < count; ++k) Quad(sprites, xs[k], ys[k], kSize, kSize, 0, 1);
        if (!threaded) {
            frame.Draw(sprites);
            continue;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return !full; });
            slot.swap(sprites);
            full = true;
        }
        changed.notify_all();
    }
    if (threaded) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        drawer.join();
        SDL_GL_MakeCurrent(window, context);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("sprites_bench %d fps %.1f\n", count, kFrames / seconds);
    std::fflush(stdout);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
