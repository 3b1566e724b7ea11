// The product's fixed identity, chosen when the program is built and never read at run time.
#pragma once

#include "text/types.h"

// The host of the product's server, with ":port" when it is not 80.
extern const Text ProductHost;

// The support contact number shown in the window.
extern const Text SupportQq;
