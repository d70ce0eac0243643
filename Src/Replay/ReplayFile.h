// Writes a replay's packets into a media file of their container: the first key frame becomes
// the file's start, sound before it is left out, and every stream keeps its place in time, so
// picture and sound stay in step.
#pragma once

#include <string>

#include "ReplayRing.h"

// False with the reason in err; a file this call created is then removed.
bool WriteReplayFile(const TReplaySnapshot& snapshot, const std::string& path, std::string& err);
