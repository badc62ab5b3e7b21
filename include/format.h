// The driver's whole view of the formats: the module contract, the
// dispatch and the image description.  A format module includes
// format_module.h only.
#pragma once

#include "dispatch.h"
#include "format_module.h"
#include "image_description.h"
