// Room-invite and map links offered on the command line, and the request
// files that hand them to the game client.
#pragma once

#include "launcher/src/core/map_link.h"
#include "launcher/src/core/room_invite.h"
