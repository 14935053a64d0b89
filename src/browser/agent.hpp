#pragma once
// What the browser offers other areas of its agent side: an agent's call read and run, the
// catalogue of actions and its records, and whether agents may work in a session.
#include "browser/agent/action.hpp"
#include "browser/agent/catalog.hpp"
#include "browser/agent/dispatch.hpp"
#include "browser/agent/policy.hpp"
