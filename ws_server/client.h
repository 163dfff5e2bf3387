// The API client: its connection (connection.h), what it does with each message (dispatch.h),
// the endpoints it accepts (endpoint.h), and the mode that the configuration chooses (mode.h).
#pragma once

#include "connection.h"
#include "dispatch.h"
#include "endpoint.h"
#include "mode.h"
