// Drawers of the background (kind 1) and tile (kind 7) layer elements, installed into the room
// drawer's element hooks.
#pragma once

class CLayer;
struct CLayerElement;

void Layer_DrawBackgroundElement(CLayer* layer, CLayerElement* element, const float rect[4]);
void Layer_DrawTileElement(CLayer* layer, CLayerElement* element, const float rect[4]);
// Installs both drawers where no other drawer is installed yet.
void Layer_InstallElementDrawers();
