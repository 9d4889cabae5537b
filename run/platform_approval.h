// The platform file's approval of the run, after the machine preparation step.
#pragma once

// Lets the platform file's approval procedure, when it has one, refuse the run
// with a text of its own (error -39); an approved run merges the file's option
// word once more, since the procedure may have changed it.
void platform_approval();
