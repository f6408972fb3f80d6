# Code signing of the project's own executables.
#
#   helmora_sign(<target>)
#
# signs the target's executable, writing <executable>.sig beside it, each time
# the executable changes. The signing identity is made once per build tree by
# helmora-codesign (standins/codesign): a build certificate authority and a
# code-signing certificate issued by it, both naming the first of
# HELMORA_CODE_SIGNING_ORGANISATIONS. The program trusts the anchors in the
# PEM file HELMORA_CODE_SIGNING_TRUST_STORE (by default the build CA), and
# accepts the signers HELMORA_CODE_SIGNING_ORGANISATIONS name; at run time the
# environment variable HELMORA_CODE_SIGNING_TRUST_STORE overrides the file.

set(HELMORA_SIGNING_DIR ${CMAKE_BINARY_DIR}/codesign)
set(HELMORA_CODE_SIGNING_ORGANISATIONS
  "Brivant Software Ltd.;Brivant Software;Harlowmere Group plc;Harlowmere Group Limited"
  CACHE STRING "The organisations whose code signatures the program accepts; the first signs the build")
set(HELMORA_CODE_SIGNING_TRUST_STORE ${HELMORA_SIGNING_DIR}/build-ca.pem
  CACHE FILEPATH "PEM file of the anchors code signatures must chain up to")

list(GET HELMORA_CODE_SIGNING_ORGANISATIONS 0 HELMORA_SIGNING_ORGANISATION)
set(HELMORA_SIGNING_CERTIFICATE ${HELMORA_SIGNING_DIR}/signer.pem)
set(HELMORA_SIGNING_KEY ${HELMORA_SIGNING_DIR}/signer-key.pem)

function(helmora_sign target)
  set(stamp ${HELMORA_SIGNING_DIR}/signed/${target}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND helmora-codesign sign ${HELMORA_SIGNING_CERTIFICATE} ${HELMORA_SIGNING_KEY} $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${target} ${HELMORA_SIGNING_CERTIFICATE} ${HELMORA_SIGNING_KEY}
    COMMENT "Signing ${target}"
    VERBATIM)
  add_custom_target(${target}-signature ALL DEPENDS ${stamp})
  add_dependencies(${target}-signature helmora-signing-identity)
endfunction()
