/*
 * Creates the media library object through alternativeCreator when one is set, and otherwise
 * through the library's own factory.
 */
#include "rc/media/media_lib_creator.h"

namespace common {

MediaLibCreator::Creator MediaLibCreator::alternativeCreator;

qvxmedialib::IWendrix* MediaLibCreator::createWendrix(qvxmedialib::LibFeatures features)
{
    if (alternativeCreator)
        return alternativeCreator(features);
    return qvxmedialib::IWendrix::CreateWendrix(features);
}

} // namespace common
