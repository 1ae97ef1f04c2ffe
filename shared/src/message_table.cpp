/*
 * Holds the user-facing texts in Portuguese, English and Spanish as constant data, one table for
 * each language. A text is found by two positions: the language picks the table and the message
 * picks the entry within it. The entries carry no key of their own, so the name comments above
 * them are the only guide to which text is which, and the three tables have to keep the same
 * order. The texts contain no placeholders; those that mention "this code" do not include the code
 * themselves.
 */
#include "shared/src/message_table.h"

namespace norva::shared {

// The order of the tables must match the values of Language: 0 Portuguese, 1 English, 2 Spanish.
// Each table has 24 entries in the same order, so a new message goes to the same position in all
// three; a swapped pair would still compile and show the wrong text. Neighbouring literals join
// into one string, so a comma ends a message and a lost one would merge two and shift the rest.
// After the label, each entry is a statement, a blank line and advice. setup_busy and setup_failed
// share their statement and differ only in the advice.
const std::array<MessageTable, 3> kMessageTables = {{
    // Portuguese
    {{
        // diagnostic_code_label
        "Código de diagnóstico",
        // clock_mismatch
        "Não foi possível validar a atualização porque há uma diferença de data e hora.\n\n"
        "Ative data, hora e fuso horário automáticos, clique em Sincronizar agora e tente novamente.",
        // already_running
        "O Tovrel já está abrindo ou atualizando.\n\n"
        "Aguarde a operação terminar antes de tentar novamente.",
        // incompatible_version
        "Esta versão do Tovrel não é compatível com este computador.\n\n"
        "Consulte o suporte para verificar as versões disponíveis.",
        // update_disk_full
        "Não há espaço suficiente para atualizar ou abrir o Tovrel.\n\n"
        "Libere espaço no disco e tente novamente.",
        // update_access_denied
        "O Windows negou acesso a um arquivo necessário para atualizar o Tovrel.\n\n"
        "Feche o Tovrel, aguarde alguns segundos e tente novamente. Se continuar, envie este código ao suporte.",
        // update_file_busy
        "Um arquivo necessário para atualizar o Tovrel está em uso.\n\n"
        "Feche o Tovrel, aguarde alguns segundos e tente novamente. Se continuar, envie este código ao suporte.",
        // update_prepare_failed
        "Não foi possível preparar os arquivos da atualização do Tovrel.\n\n"
        "Tente novamente em alguns instantes. Se continuar, envie este código ao suporte.",
        // update_security_failed
        "Não foi possível verificar a segurança da atualização.\n\n"
        "Nenhuma alteração foi aplicada. Tente novamente mais tarde.",
        // version_not_available
        "Esta versão do Tovrel ainda não está disponível.\n\n"
        "Tente novamente mais tarde.",
        // reinstall_failed
        "Não foi possível concluir a reinstalação da versão atual.\n\n"
        "Seu login e suas configurações foram preservados. Verifique sua conexão e execute o Setup novamente. Se "
        "continuar, envie este código ao suporte.",
        // services_unreachable
        "Não foi possível conectar aos serviços do Tovrel agora.\n\n"
        "Verifique sua conexão e tente novamente em alguns instantes.",
        // version_query_failed
        "Não foi possível consultar a versão disponível do Tovrel.\n\n"
        "Aguarde alguns minutos e tente abrir novamente. Se continuar, informe este código ao suporte.",
        // download_failed
        "Não foi possível baixar os arquivos do Tovrel.\n\n"
        "Aguarde alguns minutos e tente abrir novamente. Se continuar, verifique sua conexão e informe este código ao "
        "suporte.",
        // download_refused
        "O servidor recusou o download do Tovrel.\n\n"
        "Tente novamente mais tarde. Se continuar, informe este código ao suporte.",
        // download_rate_limited
        "O servidor limitou temporariamente as tentativas de download.\n\n"
        "Aguarde alguns minutos antes de tentar novamente.",
        // graphics_start_failed
        "Não foi possível iniciar os gráficos do Tovrel.\n\n"
        "Atualize o driver de vídeo e tente novamente.",
        // startup_check_failed
        "Não foi possível concluir a verificação de abertura do Tovrel.\n\n"
        "Tente abrir novamente. Se continuar, envie este código ao suporte.",
        // emergency_graphics_too_slow
        "O modo gráfico de emergência do Windows abriu, mas ficou lento demais para jogar com estabilidade.\n\n"
        "Atualize o driver de vídeo e tente novamente. O relatório técnico foi preservado para o suporte.",
        // graphics_mode_discarded
        "Este modo gráfico abriu, mas ficou lento demais para jogar com estabilidade e foi descartado.\n\n"
        "O Tovrel tentará somente opções que passaram no teste de desempenho. Atualize o driver de vídeo se nenhuma "
        "delas funcionar.",
        // open_failed
        "Não foi possível abrir o Tovrel agora.\n\n"
        "Tente novamente em alguns instantes.",
        // setup_disk_full
        "Não há espaço suficiente para concluir a instalação.\n\n"
        "Libere espaço no disco e tente novamente. Seus dados foram preservados.",
        // setup_busy
        "Não foi possível concluir agora.\n\n"
        "Feche o Tovrel, aguarde alguns segundos e tente novamente. Seus dados foram preservados.",
        // setup_failed
        "Não foi possível concluir agora.\n\n"
        "Tente novamente em alguns instantes. Seus dados foram preservados.",
    }},
    // English
    {{
        // diagnostic_code_label
        "Diagnostic code",
        // clock_mismatch
        "The update could not be validated because the date and time do not match.\n\n"
        "Turn on automatic date, time, and time zone, select Sync now, then try again.",
        // already_running
        "Tovrel is already starting or updating.\n\n"
        "Wait for the operation to finish before trying again.",
        // incompatible_version
        "This version of Tovrel is not compatible with this computer.\n\n"
        "Contact support to check the available versions.",
        // update_disk_full
        "There is not enough disk space to update or open Tovrel.\n\n"
        "Free up disk space and try again.",
        // update_access_denied
        "Windows denied access to a file needed to update Tovrel.\n\n"
        "Close Tovrel, wait a few seconds, then try again. If this continues, send this code to support.",
        // update_file_busy
        "A file needed to update Tovrel is in use.\n\n"
        "Close Tovrel, wait a few seconds, then try again. If this continues, send this code to support.",
        // update_prepare_failed
        "The Tovrel update files could not be prepared.\n\n"
        "Try again in a few moments. If this continues, send this code to support.",
        // update_security_failed
        "The security of the update could not be verified.\n\n"
        "No changes were applied. Try again later.",
        // version_not_available
        "This version of Tovrel is not available yet.\n\n"
        "Try again later.",
        // reinstall_failed
        "The current version could not be reinstalled.\n\n"
        "Your login and settings were preserved. Check your connection and run Setup again. If this continues, send "
        "this code to support.",
        // services_unreachable
        "Tovrel services could not be reached right now.\n\n"
        "Check your connection and try again in a few moments.",
        // version_query_failed
        "Tovrel could not check which version is available.\n\n"
        "Wait a few minutes and open it again. If this continues, send this code to support.",
        // download_failed
        "Tovrel could not download the game files.\n\n"
        "Wait a few minutes and open it again. If this continues, check your connection and send this code to support.",
        // download_refused
        "The server refused the Tovrel download.\n\n"
        "Try again later. If this continues, send this code to support.",
        // download_rate_limited
        "The server temporarily limited download attempts.\n\n"
        "Wait a few minutes before trying again.",
        // graphics_start_failed
        "Tovrel graphics could not be started.\n\n"
        "Update your graphics driver and try again.",
        // startup_check_failed
        "Tovrel's startup check could not be completed.\n\n"
        "Try opening it again. If this continues, send this code to support.",
        // emergency_graphics_too_slow
        "The Windows emergency graphics mode opened, but it was too slow for stable gameplay.\n\n"
        "Update your graphics driver and try again. The technical report was preserved for support.",
        // graphics_mode_discarded
        "This graphics mode opened, but it was too slow for stable gameplay and was discarded.\n\n"
        "Tovrel will try only options that passed the performance test. Update the graphics driver if none of them "
        "work.",
        // open_failed
        "Tovrel could not be opened right now.\n\n"
        "Try again in a few moments.",
        // setup_disk_full
        "There is not enough disk space to finish the installation.\n\n"
        "Free up disk space and try again. Your data was preserved.",
        // setup_busy
        "The operation could not be completed right now.\n\n"
        "Close Tovrel, wait a few seconds, and try again. Your data was preserved.",
        // setup_failed
        "The operation could not be completed right now.\n\n"
        "Try again in a few moments. Your data was preserved.",
    }},
    // Spanish
    {{
        // diagnostic_code_label
        "Código de diagnóstico",
        // clock_mismatch
        "No se pudo validar la actualización porque hay una diferencia de fecha y hora.\n\n"
        "Activa la fecha, la hora y la zona horaria automáticas, pulsa Sincronizar ahora e inténtalo de nuevo.",
        // already_running
        "Tovrel ya se está iniciando o actualizando.\n\n"
        "Espera a que termine la operación antes de volver a intentarlo.",
        // incompatible_version
        "Esta versión de Tovrel no es compatible con este equipo.\n\n"
        "Consulta al soporte para conocer las versiones disponibles.",
        // update_disk_full
        "No hay suficiente espacio en el disco para actualizar o abrir Tovrel.\n\n"
        "Libera espacio en el disco e inténtalo de nuevo.",
        // update_access_denied
        "Windows denegó el acceso a un archivo necesario para actualizar Tovrel.\n\n"
        "Cierra Tovrel, espera unos segundos e inténtalo de nuevo. Si continúa, envía este código a soporte.",
        // update_file_busy
        "Un archivo necesario para actualizar Tovrel está en uso.\n\n"
        "Cierra Tovrel, espera unos segundos e inténtalo de nuevo. Si continúa, envía este código a soporte.",
        // update_prepare_failed
        "No se pudieron preparar los archivos de la actualización de Tovrel.\n\n"
        "Inténtalo de nuevo en unos instantes. Si continúa, envía este código a soporte.",
        // update_security_failed
        "No se pudo verificar la seguridad de la actualización.\n\n"
        "No se aplicó ningún cambio. Inténtalo de nuevo más tarde.",
        // version_not_available
        "Esta versión de Tovrel todavía no está disponible.\n\n"
        "Inténtalo de nuevo más tarde.",
        // reinstall_failed
        "No se pudo reinstalar la versión actual.\n\n"
        "Tu sesión y configuración se conservaron. Comprueba tu conexión y ejecuta el instalador de nuevo. Si "
        "continúa, envía este código a soporte.",
        // services_unreachable
        "No se pudo conectar con los servicios de Tovrel.\n\n"
        "Comprueba tu conexión e inténtalo de nuevo en unos instantes.",
        // version_query_failed
        "Tovrel no pudo consultar qué versión está disponible.\n\n"
        "Espera unos minutos y vuelve a abrirlo. Si continúa, envía este código al soporte.",
        // download_failed
        "Tovrel no pudo descargar los archivos del juego.\n\n"
        "Espera unos minutos y vuelve a abrirlo. Si continúa, comprueba tu conexión y envía este código al soporte.",
        // download_refused
        "El servidor rechazó la descarga de Tovrel.\n\n"
        "Inténtalo de nuevo más tarde. Si continúa, envía este código al soporte.",
        // download_rate_limited
        "El servidor limitó temporalmente los intentos de descarga.\n\n"
        "Espera unos minutos antes de volver a intentarlo.",
        // graphics_start_failed
        "No se pudieron iniciar los gráficos de Tovrel.\n\n"
        "Actualiza el controlador de vídeo e inténtalo de nuevo.",
        // startup_check_failed
        "No se pudo completar la comprobación de inicio de Tovrel.\n\n"
        "Intenta abrirlo de nuevo. Si continúa, envía este código a soporte.",
        // emergency_graphics_too_slow
        "El modo gráfico de emergencia de Windows se abrió, pero fue demasiado lento para jugar con estabilidad.\n\n"
        "Actualiza el controlador de vídeo e inténtalo de nuevo. El informe técnico se conservó para soporte.",
        // graphics_mode_discarded
        "Este modo gráfico se abrió, pero fue demasiado lento para jugar con estabilidad y se descartó.\n\n"
        "Tovrel probará solo opciones que hayan superado la prueba de rendimiento. Actualiza el controlador de vídeo "
        "si ninguna funciona.",
        // open_failed
        "No se pudo abrir Tovrel.\n\n"
        "Inténtalo de nuevo en unos instantes.",
        // setup_disk_full
        "No hay suficiente espacio en el disco para completar la instalación.\n\n"
        "Libera espacio en el disco e inténtalo de nuevo. Tus datos se conservaron.",
        // setup_busy
        "No se pudo completar la operación.\n\n"
        "Cierra Tovrel, espera unos segundos e inténtalo de nuevo. Tus datos se conservaron.",
        // setup_failed
        "No se pudo completar la operación.\n\n"
        "Inténtalo de nuevo en unos instantes. Tus datos se conservaron.",
    }},
}};

}  // namespace norva::shared
