#pragma once

// Everything a user of the shell needs, in one include.
#include "shell/app.h"
#include "shell/assets.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/event.h"
#include "shell/facilities.h"
#include "shell/geometry.h"
#include "shell/grant.h"
#include "shell/invocation.h"
#include "shell/json_text.h"
#include "shell/resources.h"
#include "shell/state_registry.h"
#include "shell/window.h"
#include "shell/worker_pool.h"
