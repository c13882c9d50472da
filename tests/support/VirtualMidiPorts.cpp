#include "support/VirtualMidiPorts.h"
