#include "generation/product.h"

#include "generation/protocol.h"

const Text ProductHost = CHENGYI_PRODUCT_HOST;
const Text SupportQq = CHENGYI_SUPPORT_QQ;
// Defined here, after ProductHost, so that it is built from it during static initialisation.
const Text ServiceUrl = "http://" + ProductHost + "/api.php";
