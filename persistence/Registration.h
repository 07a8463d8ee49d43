#pragma once
// Makes the archive library's entries for stored types with both portable
// archives: a type's identity record (without an export key, so no class
// name is ever written or looked up) and its serializers, plus the pointer
// serializers of a type that is stored through pointers. Every entry is the
// library's own singleton: one that exists already is not made again.
//
// Include this only after the declarations of the types' serialize
// functions and traits, exactly as the source that saves them sees them.

#include <boost/archive/detail/iserializer.hpp>
#include <boost/archive/detail/oserializer.hpp>
#include <boost/serialization/extended_type_info_typeid.hpp>
#include <boost/serialization/singleton.hpp>

#include "persistence/portable_iarchive.h"
#include "persistence/portable_oarchive.h"

namespace Orvane::persistence {

/// The identity record and both serializers of each type.
template <class... T>
void registerSerializers() {
  using boost::serialization::singleton;
  ((singleton<boost::serialization::extended_type_info_typeid<T>>::get_const_instance(),
    singleton<boost::archive::detail::oserializer<boost::archive::portable_oarchive, T>>::get_const_instance(),
    singleton<boost::archive::detail::iserializer<boost::archive::portable_iarchive, T>>::get_const_instance()),
   ...);
}

/// As registerSerializers, and each type's pointer serializers, which enter
/// themselves in the archives' serializer maps.
template <class... T>
void registerPointerSerializers() {
  using boost::serialization::singleton;
  registerSerializers<T...>();
  ((singleton<boost::archive::detail::pointer_oserializer<boost::archive::portable_oarchive, T>>::get_const_instance(),
    singleton<boost::archive::detail::pointer_iserializer<boost::archive::portable_iarchive, T>>::get_const_instance()),
   ...);
}

}  // namespace Orvane::persistence
