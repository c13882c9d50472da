#include "midi/FileDump.h"
