// What the entity objects share with the scripts that fill them.
#pragma once

class CInstance;

namespace game {

// Holds the points waiting in an entity's movePath queue in its array movePathKeep as well, so
// that the collector keeps them (it does not look into data structures). Called after every
// change of the queue.
void KeepQueuedPoints(CInstance* entity);

}  // namespace game
