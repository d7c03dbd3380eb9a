#include "link/Note.h"

Note killedNote;
Note lostNote;
Note bindNote;
