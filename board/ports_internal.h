// What the link queries read of the port layout; not exported.
#pragma once

// Entry of the WAN port table (switch port), -1 outside the table.
int boardio_wan_port(int entry);
