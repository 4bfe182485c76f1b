#pragma once
/// \file
/// Everything a host needs: the two components, their events and the platform.

#include "tavlo/irc.hpp"
#include "tavlo/irc_events.hpp"
#include "tavlo/irc_events_fanout.hpp"
#include "tavlo/message.hpp"
#include "tavlo/network_policies.hpp"
#include "tavlo/dcc.hpp"
#include "tavlo/dcc_offer.hpp"
#include "tavlo/dcc_offer_text.hpp"
#include "tavlo/extent.hpp"
#include "tavlo/property_bag.hpp"
#include "tavlo/services.hpp"
#include "tavlo/socket.hpp"
#include "tavlo/state.hpp"
#include "tavlo/time_zone.hpp"
#include "tavlo/version.hpp"
