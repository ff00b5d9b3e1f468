// The particle records: types (how a particle is born, moves, changes and looks), systems (an
// updatable, drawable collection on a room layer), the emitters of a system (each owns its
// particles and may stream new ones every step), particles, and the particle-system assets of
// the game data. Plain records without virtual operations; the operations are in Particle_Main.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CParticleType {
    int32_t sprite = -1;
    int32_t frame = 0;
    bool animate = true;
    bool stretch = false;
    bool random = false;
    int32_t shape = 0;
    float size_min = 1, size_max = 1, size_incr = 0, size_wiggle = 0;
    float xscale = 1, yscale = 1;
    int32_t life_min = 100, life_max = 100;
    int32_t death_type = 0, death_number = 0;
    int32_t step_type = 0, step_number = 0;
    float speed_min = 0, speed_max = 0, speed_incr = 0, speed_wiggle = 0;
    float dir_min = 0, dir_max = 0, dir_incr = 0, dir_wiggle = 0;
    float grav_amount = 0, grav_dir = 270;
    float ang_min = 0, ang_max = 0, ang_incr = 0, ang_wiggle = 0;
    bool ang_relative = false;
    int32_t color_kind = 0;
    uint32_t color1 = 0xFFFFFF, color2 = 0xFFFFFF, color3 = 0xFFFFFF;
    uint32_t color4 = 0, color5 = 0, color6 = 0;  // kept by a clear
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    bool additive = false;                         // kept by a clear
};

struct CParticle {
    bool alive = false;
    int32_t type = 0;
    int32_t age = 0;
    int32_t lifetime = 0;
    float x = 0, y = 0;
    float xprevious = 0, yprevious = 0;
    float speed = 0;
    float direction = 0;
    float angle = 0;
    uint32_t color = 0;
    float alpha = 0;
    float size = 0;
    int32_t frame = 0;
    int32_t seed = 0;
};

struct CParticleEmitter {
    // Particle slots: the first particle_count hold the live particles, oldest first; the
    // vector's size is the capacity. Records past the count are kept for reuse.
    std::vector<CParticle*> particles;
    int32_t particle_count = 0;
    bool created = false;
    bool destroyed = false;
    const char* name = nullptr;  // shared with the emitter asset it was copied from
    bool enabled = false;
    int32_t mode = 0;            // -1 script-made, 0 stream, 1 burst
    int32_t number = 0;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = 0;    // 0 linear, 1 gaussian, 2 inverse gaussian
    int32_t shape = 0;           // 0 rectangle, 1 ellipse, 2 diamond, 3 line
    int32_t parttype = 0;

    int32_t Capacity() const { return static_cast<int32_t>(particles.size()); }
};

struct CParticleSystem {
    std::vector<CParticleEmitter*> emitters;  // emitter slots (the count is the vector's size)
    bool oldtonew = true;
    float depth = 0;
    float x = 0, y = 0;
    bool automatic_update = true;
    bool automatic_draw = true;
    int32_t layer_element = -1;
    bool destroy_at_room_end = false;

    int32_t EmitterCount() const { return static_cast<int32_t>(emitters.size()); }
};

struct ParticleSystemAsset {
    std::string name;
    bool hasName = false;
    int32_t xorigin = 0, yorigin = 0;
    int32_t newest_first = 0;
    int32_t index = 0;
    std::vector<int32_t> emitters;  // emitter-asset indices in list order
};
