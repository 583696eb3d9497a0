/*
 * Attaches the volumes and images named on the command line, after those from the environment,
 * then optionally discovers block devices. The first failure stops it, with error prefixed by the
 * option and argument, so error must be non-null.
 */
#include "frontend/VolumeAttach.h"

#include "platform/sources/volumes.h"

namespace VolumeAttach {

bool Attach(const Attachments& attachments, std::string* error) {
    if (!platform::AttachFromEnvironment(error)) return false;
    for (const std::string& argument : attachments.volumes) {
        if (!platform::AttachVolumeArgument(argument, error)) {
            *error = "--volume " + argument + ": " + *error;
            return false;
        }
    }
    for (const std::string& image : attachments.images) {
        if (platform::AttachImage(image, error) == 0) {
            *error = "--image " + image + ": " + *error;
            return false;
        }
    }
    if (attachments.discover) platform::DiscoverBlockDevices();
    return true;
}

}  // namespace VolumeAttach
