# Installs the desktop integration at install time, so that the files name the program where it
# is installed (`cmake --install ... --prefix` may differ from the configured prefix). Set by
# the caller: KELVO_DESKTOP_SOURCE, KELVO_DESKTOP_BUILD, KELVO_BINDIR, KELVO_DATADIR.
set(KELVO_EXEC "${CMAKE_INSTALL_PREFIX}/${KELVO_BINDIR}/kelvo")
set(data "${CMAKE_INSTALL_PREFIX}/${KELVO_DATADIR}")
foreach(name kelvo.desktop kelvo-compare-servicemenu.desktop kelvo-compare.nemo_action
             compare-with-kelvo.sh)
  configure_file("${KELVO_DESKTOP_SOURCE}/${name}.in" "${KELVO_DESKTOP_BUILD}/${name}" @ONLY)
endforeach()
# The main entry: the application menu, "Open With", and its action "Compare with Kelvo".
file(INSTALL "${KELVO_DESKTOP_BUILD}/kelvo.desktop" DESTINATION "${data}/applications")
file(INSTALL "${KELVO_DESKTOP_SOURCE}/kelvo.svg"
     DESTINATION "${data}/icons/hicolor/scalable/apps")
# "Compare with Kelvo" in the context menus of Dolphin (KDE) and Nemo (Cinnamon); a script for
# Files (GNOME), which each user links into ~/.local/share/nautilus/scripts.
file(INSTALL "${KELVO_DESKTOP_BUILD}/kelvo-compare-servicemenu.desktop"
     DESTINATION "${data}/kio/servicemenus"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
file(INSTALL "${KELVO_DESKTOP_BUILD}/kelvo-compare.nemo_action" DESTINATION "${data}/nemo/actions")
file(INSTALL "${KELVO_DESKTOP_BUILD}/compare-with-kelvo.sh" DESTINATION "${data}/kelvo"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
