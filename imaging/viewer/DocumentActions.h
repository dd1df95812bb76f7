#pragma once
// The program's document roads: the viewer's print and save actions and the
// job document opener's routes to the viewer. Tests leave them unset and
// answer the seams themselves; the program installs them once at start, the
// print plug-in when it prepares its windows (its preview is the viewer).

void InstallDocumentActions();
