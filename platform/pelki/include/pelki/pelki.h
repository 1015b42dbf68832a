// Device-management interface: value types of status, and the error reporter.
#pragma once

#include "pelki/errors.h"
#include "pelki/values.h"
