#pragma once
/// \file
/// The testing kit (Tavlo::testing, tavlo-testing.pc): everything a host's
/// tests need to run its components without a network. No test framework is
/// needed; it works as well with GoogleTest, Catch2, doctest or plain checks.

#include "tavlo/testing/dcc_peers.hpp"
#include "tavlo/testing/event_recorder.hpp"
#include "tavlo/testing/fake_services.hpp"
#include "tavlo/testing/golden.hpp"
#include "tavlo/testing/scenarios.hpp"
#include "tavlo/testing/scripted_server.hpp"
