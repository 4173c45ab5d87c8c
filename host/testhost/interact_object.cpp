/*
 * Ties the interact to its instance, or to none for a descriptor.
 */
#include "host/testhost/interact_object.h"

namespace testhost {

InteractObject::InteractObject(Instance* owner) : instance(owner), props("interact") {}

}  // namespace testhost
