// The graphics profile of one boot attempt; declared with the profile keys of the model.
#pragma once

#include "launcher/src/graphics/model/profile_key.h"
