#pragma once
// Everything a host needs: the two components, their events and the platform.

#include "client/irc.hpp"
#include "client/irc_events.hpp"
#include "dcc/dcc.hpp"
#include "platform/extent.hpp"
#include "platform/property_bag.hpp"
#include "platform/services.hpp"
#include "platform/socket.hpp"
#include "platform/time_zone.hpp"
#include "tavlo_version.hpp"
