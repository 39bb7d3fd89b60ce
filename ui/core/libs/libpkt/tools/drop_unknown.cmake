# Build-time step after protoc: the generated parsers drop unknown fields and
# undeclared enumeration values as they read, instead of keeping them with the
# message. A message then never holds what a peer added, whichever way it was
# parsed, and nothing has to walk a parsed message to clear it.
#
# usage: cmake -DFILES="a.pb.cc;b.pb.cc" -P drop_unknown.cmake
#
# The runtime's parser skips a field it is given no store for (as it does for
# map entries). A protoc whose output differs from the expected shape stops the
# build here rather than leaving the unknown fields in.
foreach(f ${FILES})
  file(READ "${f}" text)
  string(FIND "${text}" "_internal_metadata_.mutable_unknown_fields<std::string>()," unknown_at)
  if(unknown_at EQUAL -1)
    message(FATAL_ERROR "drop_unknown: no unknown-field store in the parsers of ${f}")
  endif()
  string(REPLACE "_internal_metadata_.mutable_unknown_fields<std::string>(),"
                 "static_cast<std::string*>(nullptr),  // unknown fields are dropped" text "${text}")
  string(REGEX REPLACE
         "::PROTOBUF_NAMESPACE_ID::internal::WriteVarint\\([0-9]+, val, mutable_unknown_fields\\(\\)\\);"
         "(void)val;  // an undeclared value is dropped" text "${text}")
  string(FIND "${text}" "mutable_unknown_fields" left)
  if(NOT left EQUAL -1)
    message(FATAL_ERROR "drop_unknown: ${f} still keeps unknown fields somewhere")
  endif()
  file(WRITE "${f}" "${text}")
endforeach()
