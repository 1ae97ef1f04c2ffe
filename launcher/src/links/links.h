// Room-invite and map links offered on the command line, and the request
// files that hand them to the game client.
#pragma once

#include "launcher/src/links/map_link.h"
#include "launcher/src/links/room_invite.h"
