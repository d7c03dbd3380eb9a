#include "link/Note.h"

Note lostNote;
Note bindNote;
