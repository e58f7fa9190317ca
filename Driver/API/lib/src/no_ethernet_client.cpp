// A build without the Ethernet control server's client: Ethernet controllers get the
// unconnected stand-in.
#include "vqapi/ethernet_client.h"

namespace tunedeck::vqapi {

std::shared_ptr<EthernetClient> makeServerEthernetClient() { return nullptr; }

} // namespace tunedeck::vqapi
