/*
 * Stores an error's text and, from that stored copy, its UTF-8 form.
 */
#include "core/error.h"

namespace core {

Error::Error(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8())
{
}

} // namespace core
