// EnumNetComp on Linux: there is no Windows network neighbourhood to walk, so nothing is found.
#include "network/NetworkHandlers.h"

namespace handlers {

void EnumNetComp(MethodCall& call) { call.ReturnText(""); }

}  // namespace handlers
