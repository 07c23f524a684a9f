// Registers the reference host components of the shop by their ProgIDs.
#pragma once

namespace qel {

void registerHostComponents();
void registerExportHostComponents();  // qelmembership.members, Lumet.Configurator

}  // namespace qel
