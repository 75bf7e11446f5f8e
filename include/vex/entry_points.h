/* The fifteen entry points of vex, one row each, in the order the tables
 * list them:
 *
 *   VEX_ENTRY_POINT(name, return type, (parameters), member)
 *
 * member is the entry point's name in the tables of its addresses that the
 * tools and tests keep. vex/vex.h includes this file to declare them; a
 * program that loads the library at run time may define VEX_ENTRY_POINT,
 * include this file and undefine it again, to make its table. No include
 * guard, for that reason. */

/* Install transaction. licensingCodes is a null-terminated array and may be
 * null; a null mediaTag stands for "RET". */
VEX_ENTRY_POINT(vex_beginInstall, int,
                (const char* driverCode, const char* payloadCode, const char* configPath,
                 const char* overridePath, const char* productText, const char** licensingCodes,
                 const char* mediaTag),
                beginInstall)
VEX_ENTRY_POINT(vex_eula_accepted, int, (const char* language), eulaAccepted)
VEX_ENTRY_POINT(vex_set_payload_override, int,
                (const char* code, const char* key, const char* value, int isProtected), setPayloadOverride)
VEX_ENTRY_POINT(vex_commitInstall, int, (void), commitInstall)
VEX_ENTRY_POINT(vex_abortInstall, int, (void), abortInstall)

/* Uninstall transaction. */
VEX_ENTRY_POINT(vex_beginUninstall, int, (const char* payloadCode), beginUninstall)
VEX_ENTRY_POINT(vex_commitUninstall, int, (void), commitUninstall)
VEX_ENTRY_POINT(vex_abortUninstall, int, (void), abortUninstall)

/* Version: 2, 0, 1 and a static text; any pointer may be null. The result has
 * no defined value. */
VEX_ENTRY_POINT(vex_getversion, int, (int* major, int* minor, int* revision, const char** text), getVersion)

/* Standalone install path query. The path stays owned by the library until
 * the next successful query or vex_sa_cleanup. */
VEX_ENTRY_POINT(vex_sa_get_payload_installpath, int, (const char* payloadCode, char** path), getInstallPath)
VEX_ENTRY_POINT(vex_sa_cleanup, int, (void), cleanup)

/* Two names of one function that reads no argument and always answers 28
 * (VEX_ANY_ARGUMENTS: see vex/vex.h). */
VEX_ENTRY_POINT(vex_load_from_config_file, int, (VEX_ANY_ARGUMENTS), loadFromConfigFile)
VEX_ENTRY_POINT(vex_sa_get_licensable_entity, int, (VEX_ANY_ARGUMENTS), getLicensableEntity)

/* Configuration files into and out of the PCD, without a transaction. */
VEX_ENTRY_POINT(kivconfig_process_file, int,
                (const char* configPath, const char* payloadCode, const char* driverCode,
                 const char* overridePath),
                processFile)
VEX_ENTRY_POINT(kivconfig_remove_payload, int, (const char* payloadCode), removePayload)
