/*
 * Registers every page of the new-job wizard, in this fixed order: fax, SMS, e-mail, recipients,
 * send options, start.
 */
#include "jobs/WizardPages.h"

#include "jobs/fmEmpfaengerPage.h"
#include "jobs/fmFaxPage.h"
#include "jobs/fmNewJobMail.h"
#include "jobs/fmSendOptions.h"
#include "jobs/fmSmsPage.h"
#include "jobs/fmStartPage.h"

void RegisterWizardPages() {
  RegisterFaxPage();
  RegisterSmsPage();
  RegisterMailPage();
  RegisterRecipientsPage();
  RegisterSendOptionPages();
  RegisterStartPage();
}
