# Include roots per layer. Every internal library is compiled with the public headers and the
# roots of its own layer and the layers below it, and nothing else, so an include that reaches
# a layer above fails to compile ("No such file or directory").
#
# Sources keep their "<dir>/<file>.h" includes: each layer gets a folder of its own in the build
# tree holding links to its source folders, and that folder is its include root. The logged
# file names of macros expanded in headers stay the source paths (-fmacro-prefix-map).
#
# ocu_layer(<layer> <below-layer|-> <name> <source dir> [<name> <source dir> ...]) makes the
# interface target ocu_layer_<layer>: the root of <layer> plus everything of <below-layer>.
set(OCU_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layer_roots)

function(ocu_layer layer below)
  set(root ${OCU_LAYER_ROOTS}/${layer})
  file(MAKE_DIRECTORY ${root})
  add_library(ocu_layer_${layer} INTERFACE)
  target_include_directories(ocu_layer_${layer} INTERFACE ${root})
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name dir)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${root}/${name} SYMBOLIC)
    target_compile_options(ocu_layer_${layer} INTERFACE
      -fmacro-prefix-map=${root}/${name}=${CMAKE_SOURCE_DIR}/${dir})
  endwhile()
  if(NOT below STREQUAL "-")
    target_link_libraries(ocu_layer_${layer} INTERFACE ocu_layer_${below})
  endif()
endfunction()

# From the bottom up; the platform libraries bring their own include folders. The kernels and
# the image base stand side by side: neither sees the other, base sees both.
ocu_layer(kernels - ntiBase src/ntiBase imgproc src/imgproc)
target_include_directories(ocu_layer_kernels INTERFACE ${CMAKE_SOURCE_DIR}/include)
ocu_layer(image - image depends/product_algo_base/src/image)
target_include_directories(ocu_layer_image INTERFACE ${CMAKE_SOURCE_DIR}/include)
ocu_layer(base kernels base src/base)
target_link_libraries(ocu_layer_base INTERFACE ocu_layer_image)
ocu_layer(framework base framework src/framework)
ocu_layer(domain framework domain src/domain)
ocu_layer(interface domain interface src/interface)
