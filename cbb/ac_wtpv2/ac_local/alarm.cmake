# AP alarms, processed on the main thread (system log, alarm file, datagram
# to the alarm PC), and the alarm mail of the housekeeping tick (SMTP with
# STARTTLS, msmtp as the fallback). Raising an alarm is the engine's
# (pc_alarm_raise.cpp in ac_engine): any thread only queues a record.
# The protocol sender, below, reaches manage_proto_alarm_req through its ops;
# the housekeeping tick calls mail_send_check.
add_library(ac_alarm STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pc_alarm/pc_alarm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pc_alarm/alarm_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pc_alarm/pc_alarm_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_alarm/mail_accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_alarm/smtp_mail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_alarm/msmtp_mail.cpp)
target_include_directories(ac_alarm
  PUBLIC ${CMAKE_CURRENT_LIST_DIR}/pc_alarm ${CMAKE_CURRENT_LIST_DIR}/mail_alarm
         ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/include)
# ac_portal_page: the one rule for plain file names (an alarm file's name).
target_link_libraries(ac_alarm PUBLIC ac_engine ac_mib ac_ctlsock ac_portal_page ac_common ac_platform mxu
  OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
