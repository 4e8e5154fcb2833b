#pragma once
// For the backends' runners (desktop/, web/), not for apps.
#include "ofBaseApp.h"

// Whether ofRunApp can start: a window made by ofCreateWindow and an app.
// When not, says which is missing in one line.
bool ofAppRunnerCanStart(bool haveWindow, const ofBaseApp* app);
