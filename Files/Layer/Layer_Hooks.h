// Services other subsystems install into the layers: the live particle systems of particle
// system elements and the sequence instances of sequence elements. Without them, particle
// elements start without a live system and sequence elements start without an instance.
#pragma once

#include <cstdint>

struct CLayerParticleSystemElement;
struct CLayerSequenceElement;

struct LayerHooks {
    // Makes the live system from the element's asset; returns its id (-1 none).
    int32_t (*particleSystemCreate)(CLayerParticleSystemElement* element) = nullptr;
    // Makes and sets up the element's sequence instance; its id, or -1 when it cannot be made.
    int32_t (*sequenceStart)(CLayerSequenceElement* element) = nullptr;
    // Runs the create event of the element's sequence instance, once the element holds the
    // instance's id and is on the room's list.
    void (*sequenceCreated)(CLayerSequenceElement* element) = nullptr;
    // Runs the clean-up event of the element's sequence instance and frees it.
    void (*sequenceStop)(CLayerSequenceElement* element) = nullptr;
};

extern LayerHooks g_LayerHooks;
