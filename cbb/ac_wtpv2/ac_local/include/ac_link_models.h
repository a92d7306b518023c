/*
 * The controller models of the AC link: the "targets" name a slave reads
 * from "/var/config_ac.cfg" and the model type 1 to 5 it then puts in every
 * packet. The master keys its slaves by the same type, so both ends (and the
 * README's operator table) take the names from this one table.
 */
#ifndef AC_LINK_MODELS_H
#define AC_LINK_MODELS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct ac_link_model {
    const char *name;
    uint16_t type;
};

/* Six names, five types: the two editions of the 500 share one. */
inline constexpr ac_link_model ac_link_models[] = {
    {"ACM100", 1}, {"ACM200", 2}, {"ACM300", 3}, {"ACM500", 4}, {"ACM500E", 4}, {"ACM1000", 5},
};
inline constexpr size_t ac_link_model_count = sizeof(ac_link_models) / sizeof(ac_link_models[0]);
inline constexpr uint16_t AC_LINK_MODEL_TYPE_MAX = 5;

/* The model type of a "targets" name (exact, case-sensitive); 0 when the
 * name is not in the table. */
inline uint16_t ac_link_model_type(const char *name)
{
    if (!name)
        return 0;
    for (const ac_link_model &m : ac_link_models)
        if (strcmp(m.name, name) == 0)
            return m.type;
    return 0;
}

/* The first name of a model type; null for a type outside 1 to 5. */
inline const char *ac_link_model_name(uint16_t type)
{
    for (const ac_link_model &m : ac_link_models)
        if (m.type == type)
            return m.name;
    return nullptr;
}

#endif /* AC_LINK_MODELS_H */
