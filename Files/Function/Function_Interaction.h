// The interaction built-ins: dialogs, file dialogs, keyboard and mouse.
#pragma once

// Registers the family and sets the dialog caption from the data file's display name.
void Function_Interaction_Register();
