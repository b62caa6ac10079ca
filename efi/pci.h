// Stops DMA from devices behind PCI bridges until the payload is ready to control it.
#pragma once

// Reports what fails, and goes on.
void disable_bridge_bus_mastering();
