"""A stand-in store built with spyne, a third-party SOAP server library.

Serves all 27 store operations under the given namespace on 127.0.0.1 with
an ephemeral port, printed as the first line of standard output. Incoming
envelopes are validated against the schema spyne derives from the contract.
Each operation answers "<operation>|<SOAPAction header>|<argument>"; the
argument "raise-fault" makes it answer with a SOAP fault instead.

usage: /usr/bin/python3 spyne_store.py NAMESPACE
"""
import logging
import sys
from wsgiref.simple_server import WSGIRequestHandler, make_server

from spyne import Application, Fault, ServiceBase, Unicode, rpc
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication

OPERATIONS = [
    ("Login", "xmlLogin"),
    ("Logout", "LogoutXML"),
    ("FindPatient", "xmlFindPatient"),
    ("PatientReplicate", "xmlReplicate"),
    ("ExtendedPatientReplicate", "xmlReplicate"),
    ("FindResult", "xmlFindResult"),
    ("ResultReplicate", "xmlReplicate"),
    ("FindDocument", "xmlFindDocument"),
    ("DocumentReplicate", "xmlReplicate"),
    ("FindHealthCareProfessionalID", "xmlHCPCode"),
    ("FindOrganisationID", "xmlOrganisationCode"),
    ("eBizCount", "streBizCountXML"),
    ("eBizPeek", "streBizPeekXML"),
    ("eBizDelete", "streBizDeleteXML"),
    ("InterfaceStatus", "strInterfaceStatusXML"),
    ("MergePatient", "strMergePatientXML"),
    ("UnmergePatient", "strUnmergePatientXML"),
    ("FindMerge", "strFindMergeXML"),
    ("SubscribeToStore", "strSubscribeXML"),
    ("UnSubscribeToStore", "strUnSubscribeXML"),
    ("AddPatientSubscription", "strAddPatientSubscriptionXML"),
    ("AmendPatientSubscription", "strAddPatientSubscriptionXML"),
    ("AddResultSubscription", "strAddResultSubscriptionXML"),
    ("AmendResultSubscription", "strAddResultSubscriptionXML"),
    ("GetMySubscriptions", "strAddResultSubscriptionXML"),
    ("DeleteSubscription", "strDeleteSubscriptionXML"),
    ("GetTimeoutValue", "TimeoutXML"),
]


def make_operation(name, parameter):
    def operation(ctx, argument):
        if argument == "raise-fault":
            raise Fault(faultcode="Server", faultstring="Store refused " + name + " & more")
        action = ctx.transport.req_env.get("HTTP_SOAPACTION", "")
        return "%s|%s|%s" % (name, action, argument or "")

    operation.__name__ = name
    return rpc(Unicode, _returns=Unicode, _in_arg_names={"argument": parameter})(operation)


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


def main():
    namespace = sys.argv[1]
    logging.basicConfig(level=logging.CRITICAL)
    methods = {name: make_operation(name, parameter) for name, parameter in OPERATIONS}
    service = type("StoreSrv", (ServiceBase,), methods)
    application = Application(
        [service],
        tns=namespace,
        name="StoreSrv",
        in_protocol=Soap11(validator="lxml"),
        out_protocol=Soap11(),
    )
    server = make_server("127.0.0.1", 0, WsgiApplication(application), handler_class=QuietHandler)
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
