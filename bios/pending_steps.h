// Steps of the run that the image analysis hands over to: the completion step
// and the read of the image from the system's flash.
#pragma once

[[noreturn]] void completion();
void image_read_system();
